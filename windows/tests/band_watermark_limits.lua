-- Under a sweep of memory limits around one page, a banded render either equals the render in one
-- band ("Watermark:OK") or fails ("Watermark:FAIL" and "##err_no_memory##"): a band never lacks
-- its watermark image or text while the call reports success. The image is the script's bitmap,
-- then a file.
local statuses = {}
function CallBack(status) statuses[#statuses + 1] = status end

local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local checks = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua")

local page = LBitmap.new(600, 400, 0x102030)
local page_bytes = page:stride() * page:height()
local endings = { same = 0, fail = 0, failed = {} }

local function sweep(image)
  local args = { { "IM", page }, { "SW", "Bands" }, { "SF", "DejaVu Sans" }, { "SZ", 40 }, { "NC", 0xFFFFFF },
                 { "AS", 2 }, { "AV", 20 }, image, { "AL", 0.6 } }
  local whole = assert(Watermark(unpack(args)))
  collectgarbage("collect")
  for tenths = 10, 26 do
    statuses = {}
    qel.memory.set_limit(qel.memory.in_use() + math.floor(page_bytes * tenths / 10))
    local banded = Watermark(unpack(args))
    qel.memory.set_limit(0)
    local status = statuses[#statuses]
    local case = string.format("%s, %d tenths of a page", image[1], tenths)
    if banded then
      assert(status == "Watermark:OK", case .. ": a result with status " .. tostring(status))
      local x, y = checks.first_difference(whole, banded)
      assert(x == nil, string.format("%s: Watermark:OK, but pixel %s,%s differs from one band", case, tostring(x),
                                     tostring(y)))
      endings.same = endings.same + 1
    else
      assert(status == "Watermark:FAIL", case .. ": no result and status " .. tostring(status))
      endings.fail = endings.fail + 1
      endings.failed[#endings.failed + 1] = image[1] .. " " .. tenths
    end
    banded = nil
    collectgarbage("collect")
  end
end

sweep({ "WI", LBitmap.new(200, 150, 0xC08040) })
sweep({ "WF", source_dir .. "/tests/support/fixtures/alpha_logo.png" })
print(string.format("band_watermark_limits: %d equal to one band, %d failed (tenths of a page: %s)", endings.same,
                    endings.fail, table.concat(endings.failed, ", ")))
print("band_watermark_limits: ok")
