-- Watermarks every PNG and JPEG file of a folder into another folder, keeping names, metadata
-- and resolution. (`qel watermark DIR --out-dir OUT -j N` does the same from the command line.)
--   qel run examples/batch_folder.lua [INPUT_DIR [OUTPUT_DIR [TEXT]]]
local input_dir = arg[1] or "samples"
local output_dir = arg[2] or "out/batch"
local text = arg[3] or "PREVIEW"
os.execute("mkdir -p '" .. output_dir .. "'")

local written, failed = 0, 0
for name in io.popen("ls -1 '" .. input_dir .. "'"):lines() do
  local lower = name:lower()
  if lower:match("%.png$") or lower:match("%.jpe?g$") then
    local page, message = LBitmap.load(input_dir .. "/" .. name)
    if page then page, message = page:to24() end
    local result = page and Watermark({ "IM", page }, { "SW", text }, { "SF", "DejaVu Sans" }, { "SZ", 24 },
                                      { "NC", 0xFFFFFF }, { "AL", 0.6 })
    if result then
      local ok, save_message = result:save(output_dir .. "/" .. name, { metadata = page })
      if ok then written = written + 1 else failed = failed + 1; print(name .. ": " .. save_message) end
    else
      failed = failed + 1
      print(name .. ": " .. (message or tostring(qel.last_status())))
    end
  end
end
print(string.format("%d written, %d failed", written, failed))
if failed > 0 then os.exit(1) end
