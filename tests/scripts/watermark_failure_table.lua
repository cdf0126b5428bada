-- Every row of the Watermark failure table as a script sees it: the values returned and what the
-- script's own CallBack receives. Each row is announced on standard output (unbuffered), so that with
-- standard error beside it the rows' error lines show up under their row.
io.stdout:setvbuf("no")

local seen = {}
function CallBack(status) seen[#seen + 1] = status end

local function count(...) return select("#", ...) end
local function count_and_first(...) return select("#", ...), (...) end

local function check(name, expected_results, expected_callbacks, call)
  seen = {}
  io.stdout:write("row: ", name, "\n")
  local results = call()
  assert(results == expected_results, name .. ": " .. tostring(results) .. " results")
  local got, wanted = table.concat(seen, ","), table.concat(expected_callbacks, ",")
  assert(got == wanted, name .. ": callbacks '" .. got .. "', expected '" .. wanted .. "'")
end

local function raises(...)
  local args = { ... }
  return function()
    local ok, message = pcall(Watermark, unpack(args))
    assert(not ok and tostring(message):find("bad argument"), "expected an argument error: " .. tostring(message))
    return 0
  end
end

-- An argument error whose message names the parameter and the argument.
local function raises_naming(key, number, ...)
  local args = { ... }
  return function()
    local ok, message = pcall(Watermark, unpack(args))
    local wanted = "bad argument #" .. number .. " to 'Watermark' (" .. key .. " must be"
    assert(not ok and tostring(message):find(wanted, 1, true), "expected '" .. wanted .. "': " .. tostring(message))
    return 0
  end
end

local function with_spare_memory(spare, call)
  return function()
    local previous = qel.memory.limit()
    qel.memory.set_limit(qel.memory.in_use() + spare)
    local results = call()
    qel.memory.set_limit(previous)
    return results
  end
end

local page = LBitmap.new(21, 16, 0x336699, 150)
local wide = LBitmap.new(4, 4, 0x336699, 96, LBitmap.Bgra32)
local alt = LBitmap.new(4, 4, 0x336699, 96, LBitmap.Bgr24Alt)
local mark = LBitmap.new(3, 3, 0xFFFFFF)
local missing = "/nonexistent/watermark.png"
-- On Windows the limit caps address space, which a page this small never reaches for: the render
-- that fails is asked of a page whose rows need more than the spare room.
local windows = package.config:sub(1, 1) == "\\"
local short_page = windows and LBitmap.new(1200, 900, 0x336699, 150) or page

check("no arguments", 0, {}, function() return count(Watermark()) end)
check("top is not a table", 0, {}, function() return count(Watermark({ "IM", page }, { "WF", missing }, 5)) end)
check("nothing to draw", 0, {}, function() return count(Watermark({ "IM", page }, { "OF", "x" })) end)
check("value of the wrong type", 0, {}, raises({ "IM", page }, { "SZ", "ten" }))
check("name of the wrong type", 0, {}, raises({ "IM", page }, { true, 1 }))
check("empty parameter table", 0, {}, raises({ "IM", page }, {}))
check("WI that is no LBitmap", 0, {}, raises({ "IM", page }, { "WI", io.stdout }))
check("AL below 0", 0, {}, raises_naming("AL", 2, { "IM", page }, { "AL", -5 }, { "WF", "/nonexistent/w.png" }))
check("SZ past 32 bits", 0, {},
      raises_naming("SZ", 4, { "IM", page }, { "SW", "qel" }, { "SF", "DejaVu Sans" }, { "SZ", 2 ^ 32 + 20 }))
check("SZ not a number", 0, {},
      raises_naming("SZ", 4, { "IM", page }, { "SW", "qel" }, { "SF", "DejaVu Sans" }, { "SZ", 0 / 0 }))
check("AV infinite", 0, {}, raises_naming("AV", 3, { "IM", page }, { "AS", 2 }, { "AV", 1 / 0 }, { "WI", mark }))
check("IM that is no LBitmap", 0, {}, raises({ "IM", {} }, { "WF", missing }))
check("IM of 32 bits", 0, { "Watermark:FAIL" }, function() return count(Watermark({ "IM", wide }, { "WF", missing })) end)
check("IM of format 4", 0, { "Watermark:FAIL" }, function() return count(Watermark({ "IM", alt }, { "WF", missing })) end)
check("text without face", 0, { "Watermark:FAIL" },
      function() return count(Watermark({ "IM", page }, { "SW", "qel" }, { "SZ", 12 })) end)
check("text without size", 0, { "Watermark:FAIL" },
      function() return count(Watermark({ "IM", page }, { "SW", "qel" }, { "SF", "DejaVu Sans" })) end)
check("no IM", 0, { "Watermark:FAIL" }, function() return count(Watermark({ "WI", mark })) end)
check("result cannot be allocated", 0, { "Watermark:FAIL" },
      with_spare_memory(0, function() return count(Watermark({ "IM", short_page }, { "WF", missing })) end))
check("render fails", 0, { "Watermark:FAIL" },
      with_spare_memory(150, function() return count(Watermark({ "IM", short_page }, { "WF", missing })) end))
check("success", 1, { "Watermark:OK" }, function()
  local results, result = count_and_first(Watermark({ "IM", page }, { "WF", missing }))
  assert(result ~= page and result:width() == 21 and result:height() == 16 and result:resolution() == 150)
  return results
end)
-- The state is still usable after every row.
assert(Watermark({ "IM", page }, { "WF", missing }))
print("watermark_failure_table: ok")
