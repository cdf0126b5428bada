// The encoder threads each worker of a batch gets when --threads is not given: the cores this
// process may run on, shared among the workers that really run (never more workers than files), and
// no more than a thread cap set in the environment (OMP_NUM_THREADS, as imaging tools honour it).
// More files than cores thus gives one thread per worker; one file alone gets every core.
#pragma once

#include <cstddef>

namespace qel::engine {

// The cores this process may run on (its CPU affinity), at least 1.
unsigned UsableCores();

// threadCap is the environment's cap as text (null or unusable: none).
unsigned EncoderThreadsPerWorker(unsigned cores, int workers, std::size_t files, const char* threadCap);

}  // namespace qel::engine
