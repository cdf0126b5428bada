-- Fails each write, read, close and sync of the spool file of one render in turn, with ENOSPC, EIO,
-- EFBIG and a short count: a render whose spooled rows were not all written and read back must fail
-- (no result, ":FAIL", the out-of-memory token), a render that succeeds must give the page that the
-- render without faults gives, and no case may leave the spool file or a descriptor behind.
-- Prints one line per kind and error: "| kind | error | calls | failed | succeeded |".
assert(package.loadlib(assert(os.getenv("QEL_FAULT_SHIM"), "QEL_FAULT_SHIM is not set"), "luaopen_fault"))()
local temporary = assert(os.getenv("TMPDIR"), "TMPDIR is not set")

local status
function CallBack(value) status = value end

local page = LBitmap.new(480, 200, 0x406080, 96)  -- several chunks of the budget's accounting
local params = { { "IM", page }, { "SW", "Spool" }, { "SF", "DejaVu Sans" }, { "SZ", 16 }, { "NC", 0xFFFFFF },
                 { "WI", LBitmap.new(20, 10, 0x802020, 96, LBitmap.Bgra32) } }

-- Same size, format and row bytes, compared in C.
local same_pixels = fault.same_pixels

local reference = Watermark(unpack(params))
assert(reference and status == "Watermark:OK", "the render without faults failed")

-- The tightest limit found that renders through the spool, and how many calls of each kind it makes.
local source_dir = assert(os.getenv("QEL_SOURCE_DIR"), "QEL_SOURCE_DIR is not set")
local spool_search = dofile(source_dir .. "/tests/faults/spool_search.lua")
local calls = spool_search.tightest_spooled_render(params, page, reference, temporary)
collectgarbage("collect")

local descriptors_before = fault.open_descriptors()
local files_before = fault.files(temporary)
-- Rows lost on the way must fail the render; a close or sync that fails after every row was read
-- back loses nothing.
local must_fail = { write = true, read = true }

for _, kind in ipairs({ "write", "read", "close", "fsync" }) do
  local errors = { "ENOSPC", "EIO", "EFBIG" }
  if kind == "write" or kind == "read" then errors[#errors + 1] = "short" end
  for _, error_name in ipairs(errors) do
    local failed, succeeded = 0, 0
    for n = 1, calls[kind] do
      status = nil
      fault.io(temporary, ("%s:%d:%s"):format(kind, n, error_name))
      local ok, result = pcall(Watermark, unpack(params))
      local _, fired = fault.stop_io()
      local case = ("%s %d %s"):format(kind, n, error_name)
      assert(ok, case .. ": " .. tostring(result))
      assert(fired == 1, case .. ": the fault did not happen")
      if result then
        assert(not must_fail[kind], case .. ": success although spooled rows were lost")
        assert(status == "Watermark:OK" and same_pixels(result, reference), case .. ": a wrong result")
        succeeded = succeeded + 1
      else
        assert(status == "Watermark:FAIL", case .. ": no result and status " .. tostring(status))
        failed = failed + 1
      end
      io.stderr:write(("@@ %s %s\n"):format(case, result and "succeeded" or "failed"))
      result = nil
      collectgarbage("collect")
      assert(fault.files(temporary) == files_before, case .. ": a file is left in " .. temporary)
      assert(fault.open_descriptors() == descriptors_before, case .. ": a descriptor is left open")
    end
    print(("| spool %s | %s | %d | %d | %d |"):format(kind, error_name, calls[kind], failed, succeeded))
  end
end
