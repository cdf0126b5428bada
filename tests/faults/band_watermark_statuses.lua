-- The watermark on a render of several bands, with one band's GDI+ call answering a status other
-- than Ok: the bitmap made from the script's image, the image file decoded, the image drawn
-- (upright, turned, tiled), the text drawn (as a string, or filled as placed outlines), with
-- GenericError, InvalidParameter, OutOfMemory, NotImplemented and Win32Error, on each band in turn. Every such render must fail (no result, ":FAIL", the out-of-memory
-- token); a file that is refused on every band is no image and gives the page without one (":OK").
-- Each case's ending goes to standard error as "@@ CASE ENDING" for check_endings.awk.
assert(package.loadlib(assert(os.getenv("QEL_FAULT_SHIM"), "QEL_FAULT_SHIM is not set"), "luaopen_fault"))()
local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")

local status
function CallBack(value) status = value end

local page = LBitmap.new(600, 400, 0x102030, 96)
local logo_path = source_dir .. "/tests/support/fixtures/alpha_logo.png"
local logo = assert(LBitmap.load(logo_path))
local image = LBitmap.new(40, 30, 0xC08040, 96, LBitmap.Bgra32)
local function params(extra)
  local list = { { "IM", page }, { "AL", 0.6 } }
  for _, pair in ipairs(extra) do list[#list + 1] = pair end
  return list
end

-- The limit beside what is in use that makes this page go in bands.
local page_bytes = page:stride() * page:height()
local function banded(list)
  collectgarbage("collect")
  qel.memory.set_limit(qel.memory.in_use() + math.floor(page_bytes * 1.3))
  status = nil
  local result = Watermark(unpack(list))
  qel.memory.set_limit(0)
  return result
end

local statuses = { GenericError = 1, InvalidParameter = 2, OutOfMemory = 3, NotImplemented = 6, Win32Error = 7 }
local names = { "GenericError", "InvalidParameter", "OutOfMemory", "NotImplemented", "Win32Error" }

-- call, the size of the image it is made or drawn from, and the render's arguments.
local cases = {
  { "bitmap", "WI", 40, 30, params({ { "WI", image } }) },
  { "draw", "WI", 40, 30, params({ { "WI", image } }) },
  { "draw", "WI turned", 40, 30, params({ { "WI", image }, { "IA", 30 } }) },
  { "draw", "WI tiled", 40, 30, params({ { "WI", image }, { "TL", 1 } }) },
  { "bitmap", "WI scaled", 20, 15, params({ { "WI", image }, { "IS", 0.5 } }) },
  { "file", "WF", nil, nil, params({ { "WF", logo_path } }) },
  { "draw", "WF", logo:width(), logo:height(), params({ { "WF", logo_path } }) },
  { "string", "SW", nil, nil, params({ { "SW", "Bands" }, { "SF", "DejaVu Sans" }, { "SZ", 40 }, { "AV", 20 } }) },
  { "fill", "SW placed", nil, nil, params({ { "SW", "Bands" }, { "SF", "DejaVu Sans" }, { "SZ", 40 },
                                            { "GR", "southeast" } }) },
}

local runs = 0
for _, case in ipairs(cases) do
  local call, label, width, height, list = case[1], case[2], case[3], case[4], case[5]
  local reference = assert(Watermark(unpack(list)))
  -- How many such calls the banded render makes: one a band at least, for the failures to be one band's.
  fault.gdiplus(call, 1e9, 1, false, width, height)
  local counted_render = banded(list)
  local calls = fault.stop_gdiplus()
  assert(counted_render and status == "Watermark:OK" and fault.same_pixels(counted_render, reference),
         label .. ": the banded render without faults differs from one band")
  assert(calls >= 2, label .. ": " .. call .. " called " .. calls .. " times; the render is not banded")
  counted_render = nil
  for n = 1, calls do
    for _, name in ipairs(names) do
      fault.gdiplus(call, n, statuses[name], false, width, height)
      local result = banded(list)
      local _, fired = fault.stop_gdiplus()
      local case_name = string.format("%s %s %d/%d %s", label, call, n, calls, name)
      assert(fired == 1, case_name .. ": the fault did not happen")
      assert(result == nil and status == "Watermark:FAIL",
             case_name .. ": a result with status " .. tostring(status))
      io.stderr:write("@@ " .. case_name .. " fail\n")
      runs = runs + 1
    end
  end
end

-- A file that GDI+ refuses on every band, or that is missing, is no image: the page without one.
local missing_path = source_dir .. "/tests/support/fixtures/no_such_file.png"
local plain = assert(Watermark(unpack(params({ { "WF", missing_path } }))))
for _, name in ipairs(names) do
  if name ~= "OutOfMemory" then
    fault.gdiplus("file", 1, statuses[name], true)
    local result = banded(params({ { "WF", logo_path } }))
    fault.stop_gdiplus()
    assert(result and status == "Watermark:OK" and fault.same_pixels(result, plain),
           "WF refused on every band with " .. name .. ": " .. tostring(status))
    io.stderr:write("@@ WF refused on every band " .. name .. " same\n")
  end
end
local missing = banded(params({ { "WF", missing_path } }))
assert(missing and status == "Watermark:OK" and fault.same_pixels(missing, plain), "WF missing: " .. tostring(status))
io.stderr:write("@@ WF missing same\n")
print(("band_watermark_statuses: %d failing cases"):format(runs))
