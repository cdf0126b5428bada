-- The plug-in bounds its own work: a text past 65536 characters, or whose em times its characters is
-- longer than any page's side, fails at once through CallBack('Watermark:FAIL') with no result; a
-- text at the limit is drawn; the state stays usable.
local statuses = {}
function CallBack(status) statuses[#statuses + 1] = status end

local page = LBitmap.new(200, 100, 0xFFFFFF)           -- 96 dpi
local fine = LBitmap.new(200, 100, 0xFFFFFF, 2400)     -- an em of 10000 points is 333333 pixels here
local cases = {
  { "at the limit", page, string.rep("a", 65536), 12, "Watermark:OK" },
  { "one past the limit", page, string.rep("a", 65537), 12, "Watermark:FAIL" },
  { "two-byte characters past the limit", page, string.rep("\195\169", 65537), 12, "Watermark:FAIL" },
  { "malformed bytes past the limit", page, string.rep("\128", 65537), 12, "Watermark:FAIL" },
  { "10 MB", page, string.rep("A", 10 * 1024 * 1024), 20, "Watermark:FAIL" },
  { "longer than any page at its size", fine, string.rep("a", 10000), 10000, "Watermark:FAIL" },
  { "as large, fewer characters", fine, string.rep("a", 6000), 10000, "Watermark:OK" },
}
for _, case in ipairs(cases) do
  local name, bitmap, text, size, expected = case[1], case[2], case[3], case[4], case[5]
  statuses = {}
  local result = Watermark({ "IM", bitmap }, { "SW", text }, { "SF", "DejaVu Sans" }, { "SZ", size })
  assert(#statuses == 1 and statuses[1] == expected, name .. ": " .. table.concat(statuses, ","))
  assert((result ~= nil) == (expected == "Watermark:OK"), name .. ": the result")
end
text = nil
collectgarbage("collect")
statuses = {}
assert(Watermark({ "IM", page }, { "SW", "ok" }, { "SF", "DejaVu Sans" }, { "SZ", 20 }) and statuses[1] == "Watermark:OK",
       "a small text after the failures")
print("text_limits: ok")
