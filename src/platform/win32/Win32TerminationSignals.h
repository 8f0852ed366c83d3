#pragma once

namespace twk {

// The class of the hidden top-level window through which TerminationSignals hears of the end of
// the user's session (WM_QUERYENDSESSION, WM_ENDSESSION) while it lives. Its own thread answers:
// the session may end, and at its end the run is asked to wind down (a termination request) and
// given up to 4.5 seconds, less when it ends before.
inline constexpr wchar_t kSessionWindowClass[] = L"TARNWICK.SESSION";

}  // namespace twk
