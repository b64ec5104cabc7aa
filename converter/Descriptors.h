// Open files are a limited resource of the process (ulimit -n): the front ends raise the limit
// as far as the system lets them, fit the files they convert at once into it, and name an
// exhausted limit as what it is instead of reading it as a missing or unreadable file.
#pragma once

#include <QString>

namespace sondrel {

// Each file converted at once holds this many descriptors at most (the tool's pipes, the
// thread's event loop, the source, the temporary WAV and its writer), with room to spare.
inline constexpr int kDescriptorsPerJob = 12;
// What the front end itself holds beside its jobs (the standard streams, the wake-up pipe,
// the temporary folder, the libraries' own).
inline constexpr int kDescriptorsReserved = 32;

// Raises the soft limit of open files to the hard one; returns the soft limit now in force.
int RaiseDescriptorLimit();
// How many of `wanted` files may run at once under a limit of `limit` open files (at least one).
[[nodiscard]] int JobsForDescriptors(int wanted, int limit);
// True when no file can be opened at this moment because the process or the system ran out
// of descriptors, or when fewer are left than one more file converted at once would need.
[[nodiscard]] bool DescriptorsExhausted();
// The words for an exhausted limit, with the limit.
[[nodiscard]] QString DescriptorsExhaustedText();

} // namespace sondrel
