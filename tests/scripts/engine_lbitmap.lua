-- LBitmap values as scripts see them: creation, accessors, pixels, argument errors, collection.

local function expect_error(pattern, f, ...)
  local ok, message = pcall(f, ...)
  assert(not ok, "expected an error matching " .. pattern)
  assert(tostring(message):find(pattern), "error '" .. tostring(message) .. "' does not match " .. pattern)
end

-- new with every optional argument, and the accessors.
local page = LBitmap.new(5, 3, 0x112233, 300)
assert(page:width() == 5 and page:height() == 3)
assert(page:stride() == 16, "24-bit rows are padded to 4 bytes: " .. page:stride())
assert(page:format() == LBitmap.Bgr24 and page:format() == 3)
assert(page:resolution() == 300)
local r, g, b, extra = page:pixel(4, 2)
assert(r == 0x11 and g == 0x22 and b == 0x33 and extra == nil)
assert(tostring(page) == "LBitmap 5x3 format 3")
assert(type(page:id()) == "number")

-- Defaults: black, 96 dpi, 24-bit.
local blank = LBitmap.new(2, 2)
assert(blank:resolution() == 96 and blank:format() == 3)
assert(select("#", blank:pixel(0, 0)) == 3 and blank:pixel(1, 1) == 0)

-- 32-bit formats return alpha too; the fill is opaque.
local argb = LBitmap.new(3, 1, 0xFF8000, 72, LBitmap.Bgra32)
assert(argb:stride() == 12)
local ar, ag, ab, aa = argb:pixel(2, 0)
assert(ar == 255 and ag == 128 and ab == 0 and aa == 255)
local grey = LBitmap.new(3, 1, 0xFFFFFF, 96, LBitmap.Grey8)
assert(grey:stride() == 4 and grey:pixel(0, 0) == 255)

-- Argument errors raise, naming the argument.
expect_error("width", LBitmap.new, 0, 5)
expect_error("height", LBitmap.new, 5, -1)
expect_error("colour", LBitmap.new, 5, 5, 0x1000000)
expect_error("resolution", LBitmap.new, 5, 5, 0, 0)
expect_error("format", LBitmap.new, 5, 5, 0, 96, 7)
expect_error("number expected", LBitmap.new, "wide", 5)
expect_error("outside", page.pixel, page, 5, 0)
expect_error("outside", page.pixel, page, 0, -1)
expect_error("LBitmap expected", page.width, {})
expect_error("LBitmap expected", page.pixel, io.stdout, 0, 0)

-- Collected bitmaps give their memory back.
collectgarbage("collect")
local before = qel.memory.in_use()
do
  local big = LBitmap.new(500, 500, 0xFFFFFF)
  assert(qel.memory.in_use() >= before + 500 * 500 * 3)
  big = nil
end
collectgarbage("collect")
assert(qel.memory.in_use() <= before, "memory in use after collection: " .. qel.memory.in_use())

-- A limit set from a script applies to new bitmaps, and lifting it makes them possible again.
local limit = qel.memory.limit()
qel.memory.set_limit(qel.memory.in_use() + 10000)
local refused, message = LBitmap.new(200, 200, 0)
assert(refused == nil and message:find("memory"), tostring(message))
qel.memory.set_limit(limit)
assert(LBitmap.new(200, 200, 0))
print("engine_lbitmap: ok")
