-- A script for `qel watermark --script`: it receives each page and returns the page to write.
--   qel watermark --script examples/custom_mark.lua --text DRAFT --image samples/logo.png \
--       samples/page.png -o out/page-custom.png
-- Here: the command's own watermark (its parameter tables), then a second, fainter copy of the
-- text turned the other way, so that the mark crosses the page.
function watermark(page, params, info)
  local first = Watermark(unpack(params))
  if not first then return nil, "the first pass failed: " .. tostring(qel.last_status()) end
  local text, face, size
  for _, p in ipairs(params) do
    if p[1] == "SW" then text = p[2] elseif p[1] == "SF" then face = p[2] elseif p[1] == "SZ" then size = p[2] end
  end
  if not text then return first end   -- an image only: nothing more to add
  local second = Watermark({ "IM", first }, { "SW", text }, { "SF", face }, { "SZ", size },
                           { "NC", 0xFFFFFF }, { "AL", 0.3 }, { "AS", 2 }, { "AV", 30 })
  return second or first
end
