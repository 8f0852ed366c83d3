#pragma once

namespace twk {

// The process-wide user-abort flag: set once, by the GUI thread, when the user confirms quitting or
// cancelling; never cleared. Read without a lock by the long-running loops (LZMA decoding).
void SetUserAbort();
bool IsUserAbortSet();

// For tests only: puts the flag back to false between cases.
void ResetUserAbortForTesting();

}  // namespace twk
