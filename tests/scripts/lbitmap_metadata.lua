-- File metadata travels with its bitmap: a loaded file's EXIF is written again by that bitmap and
-- its copies, and never by any other bitmap, however often bitmaps are freed and made anew (so
-- that new ones take the addresses of old ones).

local tmp = assert(os.getenv("QEL_TEST_TMP"), "QEL_TEST_TMP is not set") .. "/lbitmap_metadata"
os.execute("rm -rf '" .. tmp .. "' && mkdir -p '" .. tmp .. "'")

local function read_all(path)
  local f = assert(io.open(path, "rb"))
  local bytes = f:read("*a")
  f:close()
  return bytes
end

local function write_all(path, bytes)
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
end

local function le16(n) return string.char(n % 256, math.floor(n / 256) % 256) end
local function le32(n) return le16(n % 65536) .. le16(math.floor(n / 65536)) end

-- An EXIF block whose one tag, ImageDescription, holds text.
local function exif_block(text)
  local value = text .. "\0"
  return "II*\0" .. le32(8) .. le16(1) .. le16(0x010E) .. le16(2) .. le32(#value) .. le32(26) .. le32(0) .. value
end

-- A JPEG file with an APP1 EXIF segment right after its start marker.
local function jpeg_with_exif(path, text)
  local plain = tmp .. "/plain.jpg"
  assert(LBitmap.new(6, 4, 0x808080):save(plain))
  local bytes = read_all(plain)
  assert(bytes:sub(1, 2) == "\255\216")
  local payload = "Exif\0\0" .. exif_block(text)
  local length = #payload + 2
  local segment = "\255\225" .. string.char(math.floor(length / 256), length % 256) .. payload
  write_all(path, bytes:sub(1, 2) .. segment .. bytes:sub(3))
end

local function saved_text(bitmap, options)
  local out = tmp .. "/out.png"
  assert(bitmap:save(out, options))
  return read_all(out)
end

local function carries(bitmap, text, options)
  return saved_text(bitmap, options):find(text, 1, true) ~= nil
end

local function carries_any(bitmap)
  return saved_text(bitmap):find("qel-image-", 1, true) ~= nil
end

-- The loaded file's metadata, its copies, and the ways to leave it out or lend it.
jpeg_with_exif(tmp .. "/first.jpg", "qel-image-first")
local first = assert(LBitmap.load(tmp .. "/first.jpg"))
assert(carries(first, "qel-image-first"), "a loaded bitmap keeps its file's EXIF")
assert(not carries(first, "qel-image-first", { metadata = false }))
local blank = LBitmap.new(6, 4, 0)
assert(not carries_any(blank))
assert(carries(blank, "qel-image-first", { metadata = first }), "metadata lent by another bitmap")
assert(not carries_any(blank), "lending is for that one save")
local firstCopy = assert(first:to24())
first = nil
collectgarbage("collect")
assert(carries(firstCopy, "qel-image-first"), "a copy keeps the metadata after its original is collected")

-- A script with the debug library can reach the holder, but its finaliser touches nothing else.
do
  local holder
  for _, value in pairs(debug.getfenv(firstCopy)) do holder = value end
  local collect = assert(debug.getmetatable(holder).__gc)
  collect(firstCopy)
  collect({})
  assert(carries(firstCopy, "qel-image-first"))
  collect(holder)
  collect(holder)
  assert(not carries_any(firstCopy) and firstCopy:width() == 6)
  firstCopy = assert(LBitmap.load(tmp .. "/first.jpg"))
end

-- Watermark's result is a bitmap of the plug-in's: it carries nothing of its input's file.
local marked = assert(Watermark({ "IM", firstCopy }, { "WF", "/nonexistent/watermark.png" }))
assert(not carries_any(marked))

-- Many rounds of loading, freeing and making: each bitmap writes its own file's text or nothing.
local reused = 0
local loadedIds = {}
for round = 1, 3 do
  if round == 2 then collectgarbage("setpause", 0); collectgarbage("setstepmul", 100000) end
  for i = 1, 60 do
    local text = string.format("qel-image-%d-%d", round, i)
    local path = tmp .. "/loaded.jpg"
    jpeg_with_exif(path, text)
    local loaded = assert(LBitmap.load(path))
    loadedIds[loaded:id()] = true
    local copy = i % 2 == 0 and assert(loaded:to24()) or nil
    assert(carries(loaded, text), text .. ": lost")
    loaded = nil
    collectgarbage("collect")
    for _, fresh in ipairs({ LBitmap.new(6, 4, 0x102030), LBitmap.new(3, 3, 0, 96, LBitmap.Bgra32),
                             assert(LBitmap.load(tmp .. "/plain.jpg")) }) do
      if loadedIds[fresh:id()] then reused = reused + 1 end
      assert(not carries_any(fresh), text .. ": moved to a bitmap of another file")
    end
    if copy then assert(carries(copy, text), text .. ": the copy lost it") end
  end
end
collectgarbage("setpause", 200); collectgarbage("setstepmul", 200)

-- The watermark command takes the bitmap a script returns out of its LBitmap value and frees it
-- itself: the bitmaps the script makes on later pages must not carry that file's metadata.
local pages = tmp .. "/pages"
os.execute("mkdir -p '" .. pages .. "'")
for i = 1, 12 do assert(LBitmap.new(6, 4, 0xFFFFFF):save(string.format("%s/page%02d.png", pages, i))) end
jpeg_with_exif(tmp .. "/returned.jpg", "qel-image-returned")
write_all(tmp .. "/returns_loaded.lua", string.format([[
local function carries_any(bitmap)
  assert(bitmap:save(%q))
  local f = assert(io.open(%q, "rb"))
  local bytes = f:read("*a")
  f:close()
  return bytes:find("qel-image-", 1, true) ~= nil
end
function watermark(page, params, info)
  for _ = 1, 4 do
    if carries_any(LBitmap.new(6, 4, 0)) then error("a new bitmap carries another file's metadata") end
  end
  return assert(LBitmap.load(%q))
end
]], tmp .. "/fresh.png", tmp .. "/fresh.png", tmp .. "/returned.jpg"))
local qel_bin = assert(os.getenv("QEL_BIN"), "QEL_BIN is not set") .. "/qel"
local status = os.execute(string.format("'%s' watermark -q --script '%s' '%s' --out-dir '%s' 2>'%s'", qel_bin,
                                        tmp .. "/returns_loaded.lua", pages, tmp .. "/marked", tmp .. "/err.txt"))
assert(status == 0, "the command failed: " .. read_all(tmp .. "/err.txt"))
print("lbitmap_metadata: ok (" .. reused .. " new bitmaps took a freed loaded bitmap's address)")
