#pragma once

namespace keystead::test {

// Puts this test program in a process group of its own (unless it already leads one) and leaves a
// watcher outside its children that kills the whole group once the program has ended, however it
// ended: no process a test started, nor one those started, outlives the test program. Once per
// program; the processes it started before keep their old group.
void endDescendantsWithThisProgram();

} // namespace keystead::test
