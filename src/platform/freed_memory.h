#pragma once

// Where freed memory goes back to the system. glibc hands it back from
// inside free(), on whichever thread frees last: a window that lets go of a
// few rows read on the database thread could pay for unmapping hundreds of
// megabytes that thread's reads left free. Instead, freed memory stays with
// the process for its next use, and is handed back on a worker after the
// largest release (a workspace's search freed). Handing back takes each
// heap's lock in turn, so it is not done after every release: a thread that
// allocates meanwhile waits. Elsewhere than glibc both do nothing.

namespace talvoren {

// At start: free() keeps what it frees, and blocks up to 32 MiB come from the process's own heaps, not from
// maps of their own that each free would unmap.
void keepFreedMemory();

// Hands what is free back to the system. Slow (it walks every heap): on a
// worker, never the window's thread.
void returnFreedMemory();

}  // namespace talvoren
