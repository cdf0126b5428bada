-- Under wine: texts that neither the face nor the face the font-linking service maps for the whole
-- text covers are drawn in runs of faces: each draws glyphs, no empty box, in the face expected.
local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local checks = dofile(source_dir .. "/tests/scripts/support/pixel_checks.lua")
local statuses = {}
function CallBack(status) statuses[#statuses + 1] = status end

local function render(text, face, extra)
  local page = LBitmap.new(360, 120, 0xFFFFFF)
  local params = { { "IM", page }, { "SW", text }, { "SF", face }, { "SZ", 40 }, { "NC", 0 } }
  for _, pair in ipairs(extra or {}) do params[#params + 1] = pair end
  local result = Watermark(unpack(params))
  assert(result and statuses[#statuses] == "Watermark:OK", text .. ": " .. tostring(statuses[#statuses]))
  return result
end

local function inked(bitmap, x, y) local r, g, b = bitmap:pixel(x, y) return r + g + b < 3 * 128 end

-- The glyphs' ink cut into blobs at empty columns: left, right, top, bottom of each.
local function blobs(bitmap)
  local found, current = {}, nil
  for x = 0, bitmap:width() - 1 do
    local top, bottom = math.huge, -1
    for y = 0, bitmap:height() - 1 do
      if inked(bitmap, x, y) then top, bottom = math.min(top, y), math.max(bottom, y) end
    end
    if bottom >= 0 then
      if not current then current = { left = x, top = top, bottom = bottom }; found[#found + 1] = current end
      current.right, current.top, current.bottom = x, math.min(current.top, top), math.max(current.bottom, bottom)
    else
      current = nil
    end
  end
  return found
end

-- An empty box: a blob whose middle half is blank and whose four edges are inked along most of
-- their length.
local function is_empty_box(bitmap, blob)
  local w, h = blob.right - blob.left + 1, blob.bottom - blob.top + 1
  if w < 6 or h < 10 then return false end
  for y = blob.top + math.floor(h / 4), blob.bottom - math.floor(h / 4) do
    for x = blob.left + math.floor(w / 4), blob.right - math.floor(w / 4) do
      if inked(bitmap, x, y) then return false end
    end
  end
  -- The share of the cells along one edge (within two pixels of it) that are inked.
  local function edge(horizontal, at, step)
    local hits, cells = 0, 0
    local from, to = horizontal and blob.left or blob.top, horizontal and blob.right or blob.bottom
    for i = from, to do
      local hit = false
      for d = 0, 2 do
        local x, y = horizontal and i or at + d * step, horizontal and at + d * step or i
        if inked(bitmap, x, y) then hit = true end
      end
      cells, hits = cells + 1, hits + (hit and 1 or 0)
    end
    return hits / cells
  end
  return edge(true, blob.top, 1) > 0.8 and edge(true, blob.bottom, -1) > 0.8 and edge(false, blob.left, 1) > 0.8 and
         edge(false, blob.right, -1) > 0.8
end

local function empty_boxes(bitmap)
  local count = 0
  for _, blob in ipairs(blobs(bitmap)) do if is_empty_box(bitmap, blob) then count = count + 1 end end
  return count
end

-- The detector itself: two unassigned characters, which no face has, are two empty boxes.
local boxes_seen = empty_boxes(render("\205\184 \205\185", "DejaVu Sans"))
assert(boxes_seen == 2, "the detector finds " .. boxes_seen .. " empty boxes for U+0378 U+0379, not 2")

for _, case in ipairs({
  { "水印 ✓", "DejaVu Sans" }, { "हिन्दी", "DejaVu Sans" }, { "水印 ok", "DejaVu Sans" }, { "a✓b 水", "DejaVu Sans" },
  { "水印 ✓\nहिन्दी", "DejaVu Sans" }, { "😀 ok", "DejaVu Sans" }, { "😀 ok", "FreeSans" },
}) do
  -- At the centre, placed in a corner, and outlined with its lines centred; placed and outlined text
  -- goes by outlines, which glyphs past 16 bits do not have under wine (drawn as strings there).
  local variants = { {} }
  if not case[1]:find("😀") then
    variants = { {}, { { "GR", "southeast" }, { "SZ", 20 } }, { { "SK", 1 }, { "SC", 0xFFFFFF }, { "TA", "center" } } }
  end
  for _, extra in ipairs(variants) do
    local drawn = render(case[1], case[2], extra)
    local boxes = empty_boxes(drawn)
    assert(boxes == 0, case[1] .. " in " .. case[2] .. " (" .. #extra .. " keys more): " .. boxes .. " empty boxes")
  end
end

-- A text of one run is drawn as its face draws it alone; the CJK run of "水印 ✓" is the one face's.
local devanagari = render("हिन्दी", "DejaVu Sans")
local faces = { "FreeSans", "Lohit Devanagari" }
local matched
for _, face in ipairs(faces) do
  if checks.first_difference(devanagari, render("हिन्दी", face)) == nil then matched = face break end
end
print("font_runs: हिन्दी in DejaVu Sans drawn as " .. tostring(matched))
assert(matched, "हिन्दी in DejaVu Sans is drawn as none of " .. table.concat(faces, ", "))

local mixed = blobs(render("水印 ✓", "DejaVu Sans"))
local alone = blobs(render("水印", "WenQuanYi Micro Hei"))
local check = blobs(render("✓", "DejaVu Sans"))
assert(#mixed == #alone + #check, "水印 ✓: " .. #mixed .. " blobs")
for i, blob in ipairs(alone) do
  local got = mixed[i]
  assert(math.abs((got.right - got.left) - (blob.right - blob.left)) <= 1 and
         math.abs((got.bottom - got.top) - (blob.bottom - blob.top)) <= 1,
         "水印 ✓: glyph " .. i .. " is not WenQuanYi Micro Hei's")
end
local last, expected = mixed[#mixed], check[#check]
assert(math.abs((last.right - last.left) - (expected.right - expected.left)) <= 1 and
       math.abs((last.bottom - last.top) - (expected.bottom - expected.top)) <= 1,
       string.format("水印 ✓: ✓ is not DejaVu Sans's (%dx%d, alone %dx%d)", last.right - last.left,
                     last.bottom - last.top, expected.right - expected.left, expected.bottom - expected.top))

-- An emoji past 16 bits in a face that lacks it: the first family by name whose character map has
-- it draws its glyph (DejaVu Sans here), by its glyph index.
local emoji = blobs(render("😀 ok", "FreeSans"))[1]
local dejavu = blobs(render("😀", "DejaVu Sans"))[1]
assert(math.abs((emoji.right - emoji.left) - (dejavu.right - dejavu.left)) <= 1 and
       math.abs((emoji.bottom - emoji.top) - (dejavu.bottom - dejavu.top)) <= 1, "😀 in FreeSans is not DejaVu Sans's")
print("font_runs: ok")
