-- Runs every script of examples/ as a user would, and checks what each one writes.
local source = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local qel_bin = assert(os.getenv("QEL_BIN"), "QEL_BIN is not set") .. "/qel"
local out = assert(os.getenv("QEL_TEST_TMP"), "QEL_TEST_TMP is not set") .. "/examples"
os.execute("rm -rf '" .. out .. "' && mkdir -p '" .. out .. "'")

local function run(command)
  local full = "cd '" .. source .. "' && '" .. qel_bin .. "' " .. command .. " > '" .. out .. "/log' 2>&1"
  local status = os.execute(full)
  local log = io.open(out .. "/log"):read("*a")
  assert(status == 0, command .. " failed:\n" .. log)
  return log
end

local function page_like(path, width, height)
  local bitmap = assert(LBitmap.load(path))
  assert(bitmap:width() == width and bitmap:height() == height, path .. ": wrong size")
  return bitmap
end

local page = assert(LBitmap.load(source .. "/samples/page.png"))

run("run examples/watermark_text.lua samples/page.png '" .. out .. "/text.png'")
local text = page_like(out .. "/text.png", page:width(), page:height())
assert(text:resolution() == page:resolution())

local log = run("run examples/watermark_image.lua samples/page.png samples/logo.png '" .. out .. "/logo.png'")
local logo = page_like(out .. "/logo.png", page:width(), page:height())
-- The logo's bar is opaque just right of the centre: that pixel changed.
local x, y = math.floor(page:width() / 2) + 20, math.floor(page:height() / 2)
local r1, g1, b1 = page:pixel(x, y)
local r2, g2, b2 = logo:pixel(x, y)
assert(r1 ~= r2 or g1 ~= g2 or b1 ~= b2, "the logo was not drawn")
assert(log:find("wrote "), log)

assert(run("run examples/callback_status.lua"):find("Watermark:OK, Watermark:FAIL, Watermark:FAIL", 1, true))

assert(run("run examples/batch_folder.lua samples '" .. out .. "/batch'"):find("2 written, 0 failed"))
page_like(out .. "/batch/page.png", page:width(), page:height())

run("watermark --script examples/custom_mark.lua --text DRAFT --size 40 --image samples/logo.png " ..
    "samples/page.png -o '" .. out .. "/custom.png'")
page_like(out .. "/custom.png", page:width(), page:height())
-- The README's pictures render with the commands it shows.
os.execute("mkdir -p '" .. out .. "/pictures'")
local status = os.execute("cd '" .. source .. "' && bash docs/render_images.sh '" .. qel_bin .. "' '" .. out ..
                          "/pictures' > '" .. out .. "/log' 2>&1")
assert(status == 0, io.open(out .. "/log"):read("*a"))
for _, name in ipairs({ "text", "logo", "both", "vertical", "script" }) do
  page_like(out .. "/pictures/command-" .. name .. ".png", page:width(), page:height())
end
print("engine_examples: ok")
