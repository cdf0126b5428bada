# Reads a fault script's standard error, where each case ends with "@@ CASE... ENDING": a case that
# failed must have printed the out-of-memory token, one that succeeded no error line, and every
# error line must be a token the renderer documents (GDI+ that cannot start is "unknown").
/^Error:/ {
  tokens[$0]++; errors++
  if ($0 != "Error:##err_no_memory##" && $0 != "Error:##err_unknown##") { print "an undocumented error line: " $0; bad = 1 }
  next
}
/^@@ / {
  ending = $NF; $NF = ""; name = substr($0, 4)
  if (ending ~ /^fail/ && tokens["Error:##err_no_memory##"] < 1) { print name ": failed without the out-of-memory token"; bad = 1 }
  if (ending ~ /^(same|differs|succeeded)$/ && errors > 0) { print name ": an error line on success"; bad = 1 }
  delete tokens; errors = 0; runs++
  next
}
END { if (runs == 0) { print "no runs"; bad = 1 } exit bad }
