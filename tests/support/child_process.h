#pragma once

class QProcess;

namespace testing_support {

// Makes the child that process starts end with this test program: the kernel sends it SIGTERM
// when the thread that started it ends, so a test that crashes, or that CTest kills after its
// time-out, leaves no helper behind holding the test's output pipe (CTest would wait for it).
// A child whose parent is already gone when it starts exits at once. Call before start(), and
// start the process on a thread that lives as long as the child should (the main thread).
void endWithThisProgram(QProcess& process);

}  // namespace testing_support
