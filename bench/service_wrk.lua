-- wrk script for bench/service_throughput.sh: each request takes the next of the signed paths in
-- the file QEL_BENCH_PATHS (one a line), so that the workers draw different photos in turn.
local paths = {}
for line in io.lines(os.getenv("QEL_BENCH_PATHS")) do paths[#paths + 1] = line end
local next_path = 0

request = function()
  next_path = next_path % #paths + 1
  return wrk.format("GET", paths[next_path])
end
