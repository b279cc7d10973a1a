// The batch run on a thread of its own, so that the windows keep drawing and
// reacting while it loads, processes and saves files.
//
// The run talks to the window through a host that carries every call that
// touches a window or asks the user to the window's thread: the calls that
// need an answer (message dialogs, the Cancel poll, the clipboard) wait for
// it; the others (log lines, progress window, position and text, repaint)
// are queued. Both kinds go through the window thread's one event queue, so
// they are carried out in the order the run made them, and a call that waits
// is answered only after every call before it was carried out. The job
// fields are read once, on the window's thread, before the run starts: the
// window is disabled while a run works, so they cannot change meanwhile.
//
// The window's thread never waits for the run thread: it processes its
// events until the run has ended, so a run that waits for an answer always
// gets one.
#pragma once

#include <functional>

#include "BatchHost.h"

// Runs routine on a new thread with a host that forwards to windowHost on
// the calling thread, which owns the windows; meanwhile the calling thread
// processes its events. Returns once the run and every call it made have
// ended, and rethrows what escaped the routine (EAbort of a cancelled run
// too) or, failing that, the first error of a queued call. When the
// application is told to quit meanwhile, quitting is called once (it should
// cancel the run) and the events are still processed until the run ended.
void RunOnWorkerThread(TBatchHost& windowHost, const std::function<void(TBatchHost&)>& routine,
                       const std::function<void()>& quitting);
