#pragma once
// Message boxes as tests script and watch them.
#include <vector>

#include "platform/msgbox.h"

namespace kv::platform {

// Every box shown since the last reset, oldest first (open blocking boxes included, with answer 0).
std::vector<MessageBoxRecord> MessageBoxLog();
void ClearMessageBoxLog();

// Scripted answers, used first-in first-out by the next boxes (in any thread). The answer is returned as given,
// so a test can also script 0 (a box that could not be shown). Without a scripted answer a box returns its
// default button.
void QueueMessageBoxAnswer(int answer);

// Waits until at least `count` boxes are open (SetMessageBoxBlocking); false when the time ran out first.
bool WaitForOpenMessageBoxes(size_t count, DWORD timeoutMs);
size_t OpenMessageBoxCount();

// Answers every open box with its default button, turns blocking off, drops scripted answers and clears the log.
void ResetMessageBoxesForTesting();

}  // namespace kv::platform
