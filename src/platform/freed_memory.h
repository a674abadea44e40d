#pragma once

// Where freed memory goes back to the system. glibc hands it back from
// inside free(), on whichever thread frees last: a window that lets go of a
// few rows read on the database thread could pay for unmapping hundreds of
// megabytes that thread's reads left free. Instead, freed memory stays with
// the process, and is handed back on a worker after the large releases (a
// search's text read or freed, a view gone). Elsewhere than glibc both do
// nothing.

namespace talvoren {

// At start: free() keeps what it frees, and blocks up to 32 MiB come from the process's own heaps, not from
// maps of their own that each free would unmap.
void keepFreedMemory();

// Hands what is free back to the system. Slow (it walks every heap): on a
// worker, never the window's thread.
void returnFreedMemory();

}  // namespace talvoren
