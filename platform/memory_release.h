#pragma once

// Large buffers, once freed, stay with the allocator for the next one; after a big text is let
// go, this hands the freed memory back to the system once the program has been idle a moment.
// Calls in between are folded into one. GUI thread only.
void ReturnFreedMemorySoon();

// How many times freed memory has been handed back so far.
int FreedMemoryReturns();
