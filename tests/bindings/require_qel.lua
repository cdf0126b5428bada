-- require "qel" in a plain interpreter: the table's contents, a mark drawn on a new page and on a
-- loaded file, the script's own CallBack kept, and the LBitmap errors as in qel run.
local calls = {}
function CallBack(status) calls[#calls + 1] = status end

local qel = require "qel"
assert(type(qel) == "table", "require returns the qel table")
assert(type(qel.version) == "string" and qel.version:match("^%d+%.%d+"), "qel.version")
for _, name in ipairs({ "new", "load" }) do assert(type(qel.LBitmap[name]) == "function", "LBitmap." .. name) end
assert(type(qel.Watermark) == "function", "qel.Watermark")
assert(package.loaded.qel == qel, "package.loaded.qel is the table")

-- A red mark on a white page: pixels at the middle turn red, the corners stay white.
local page = assert(qel.LBitmap.new(400, 200, 0xFFFFFF))
local drawn = qel.Watermark({ "IM", page }, { "SW", "HELLO" }, { "SF", "DejaVu Sans" }, { "SZ", 60 },
                            { "NC", 0xC00000 }, { "AL", 1 })
assert(drawn, "Watermark returned the drawn page")
assert(drawn:width() == 400 and drawn:height() == 200)
local red = 0
for x = 100, 300, 2 do
  local r, g, b = drawn:pixel(x, 100)
  if r > 150 and g < 80 and b < 80 then red = red + 1 end
end
assert(red > 5, "the mark is drawn (" .. red .. " red samples)")
assert(select(1, drawn:pixel(0, 0)) == 255, "the corner is untouched")
assert(calls[#calls] == "Watermark:OK", "the script's own CallBack heard " .. tostring(calls[#calls]))

-- A file loaded, drawn and saved, then read back.
local out = os.getenv("QEL_TEST_TMP") .. "/require-qel.png"
local sample = assert(qel.LBitmap.load(os.getenv("QEL_SOURCE_DIR") .. "/samples/page.png"))
local marked = assert(qel.Watermark({ "IM", sample }, { "SW", "DRAFT" }, { "SF", "DejaVu Sans" }, { "SZ", 40 }))
assert(marked:save(out))
local back = assert(qel.LBitmap.load(out))
assert(back:width() == sample:width() and back:height() == sample:height())

-- Failures as the engine gives them: nil and a message, a FAIL status, an argument error.
local missing, message = qel.LBitmap.load("/no/such/file.png")
assert(missing == nil and message:find("file.png"), "load of a missing file: " .. tostring(message))
local before = #calls
assert(qel.Watermark({ "IM", page }, { "SW", "no face" }) == nil and calls[#calls] == "Watermark:FAIL",
       "a text without a face fails")
before = #calls
assert(qel.Watermark({ "IM", page }) == nil and #calls == before, "nothing to draw returns nothing, calls nothing")
assert(not pcall(qel.LBitmap.new, 0, 1), "a zero width is refused")
print("require qel: ok")
