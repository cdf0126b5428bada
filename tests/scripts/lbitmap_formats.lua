-- Every format LBitmap.new accepts is filled, read, converted to 24 bits, drawn on through that
-- copy, saved and loaded back; the plug-in refuses every format but 24-bit BGR (3) itself.

local tmp = assert(os.getenv("QEL_TEST_TMP"), "QEL_TEST_TMP is not set") .. "/lbitmap_formats"
os.execute("rm -rf '" .. tmp .. "' && mkdir -p '" .. tmp .. "'")

local function luma(r, g, b) return math.floor((r * 299 + g * 587 + b * 114 + 500) / 1000) end

-- name, how far a channel may move, whether pixel() returns alpha, and what the colour becomes.
local formats = {
  { "Bgra32", 0, true }, { "Bgrx32", 0 }, { "Rgba32", 0, true }, { "Bgr24", 0 }, { "Bgr24Alt", 0 },
  { "Grey8", 0, false, "grey" }, { "Mono1", 0, false, "mono" }, { "Palette8", 0 }, { "Cmyk32", 1 },
  { "Bgr565", 4 },
}
local colours = { 0x3366CC, 0xF0E0D0, 0x000000, 0xFFFFFF }

local function expected(kind, rgb)
  local r, g, b = math.floor(rgb / 65536) % 256, math.floor(rgb / 256) % 256, rgb % 256
  if kind == "grey" or kind == "mono" then
    local y = luma(r, g, b)
    if kind == "mono" then y = y >= 128 and 255 or 0 end
    return y, y, y
  end
  return r, g, b
end

local function near(what, tolerance, pixel, er, eg, eb)
  local r, g, b = pixel[1], pixel[2], pixel[3]
  assert(math.abs(r - er) <= tolerance and math.abs(g - eg) <= tolerance and math.abs(b - eb) <= tolerance,
         string.format("%s: %d,%d,%d for %d,%d,%d", what, r, g, b, er, eg, eb))
end

local seen = 0
for _, f in ipairs(formats) do
  local name, tolerance, alpha, kind = f[1], f[2], f[3], f[4]
  local format = assert(LBitmap[name], name)
  seen = seen + 1
  for _, rgb in ipairs(colours) do
    local what = string.format("%s 0x%06X", name, rgb)
    local page = assert(LBitmap.new(7, 3, rgb, 150, format), what)
    assert(page:format() == format and page:width() == 7 and page:height() == 3, what)
    local er, eg, eb = expected(kind, rgb)
    local values = { page:pixel(6, 2) }
    assert(#values == (alpha and 4 or 3), what .. ": " .. #values .. " values")
    if alpha then assert(values[4] == 255, what .. ": a filled bitmap is opaque") end
    near(what, tolerance, values, er, eg, eb)

    -- The way in to the plug-in is the 24-bit copy.
    local flat = assert(page:to24())
    assert(flat:format() == 3 and flat:resolution() == 150, what)
    near(what .. " to24", tolerance, { flat:pixel(3, 1) }, er, eg, eb)
    local plain = flat:pixel(0, 0)
    if format ~= 3 then
      assert(Watermark({ "IM", page }, { "WF", "/nonexistent/mark.png" }) == nil, what .. ": the plug-in drew on it")
      assert(qel.last_status() == "Watermark:FAIL", what)
    end
    local drawn = assert(Watermark({ "IM", flat }, { "SW", "X" }, { "SF", "DejaVu Sans" }, { "SZ", 3 }, { "NC", 0xFF0000 }),
                         what .. ": the plug-in refused the 24-bit copy")
    assert(drawn:format() == 3 and drawn:pixel(0, 0) == plain, what .. ": the corner changed")
    local changed = false
    for y = 0, 2 do
      for x = 0, 6 do
        local r, g, b = drawn:pixel(x, y)
        local fr, fg, fb = flat:pixel(x, y)
        changed = changed or r ~= fr or g ~= fg or b ~= fb
      end
    end
    assert(changed, what .. ": nothing was drawn")

    -- Saved as it is, in a lossless format, and read back.
    for _, extension in ipairs({ "png", "bmp", "tif" }) do
      local path = tmp .. "/" .. name .. "." .. extension
      assert(page:save(path), what .. ": not saved as " .. extension)
      local back = assert(LBitmap.load(path))
      assert(back:width() == 7 and back:height() == 3, what)
      near(what .. " saved as " .. extension, tolerance, { back:pixel(6, 2) }, er, eg, eb)
    end
  end
end
assert(seen == 10)

-- Without a colour every format is black (32-bit formats with alpha: transparent black).
for _, f in ipairs(formats) do
  local page = assert(LBitmap.new(3, 2, nil, 96, LBitmap[f[1]]))
  local r, g, b = page:pixel(1, 1)
  assert(r == 0 and g == 0 and b == 0, f[1] .. ": a new bitmap is black")
end

-- Values that name no format are refused with a message that says so.
for _, value in ipairs({ 7, 11, -1, 100 }) do
  local ok, message = pcall(LBitmap.new, 2, 2, 0, 96, value)
  assert(not ok and message:find("format must be an ImageFormat value"), tostring(message))
end
print("lbitmap_formats: ok")
