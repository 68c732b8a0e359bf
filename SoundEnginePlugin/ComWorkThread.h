// COM work for a thread that is not ours. The game's threads (the engine's
// audio thread, whichever thread asks for the device list) keep whatever COM
// state the game gave them: none, a single-threaded or the multithreaded
// apartment. Work that needs an apartment runs on a short-lived thread of our
// own in the multithreaded apartment while the caller waits for it.
#pragma once

#include "ComHolders.h"

// Runs `work` (returning bool) on a thread of ours in the multithreaded
// apartment and returns its answer; false when no thread or apartment could be
// had, or when the work threw (nothing may leave a thread of ours as an exception).
template <typename Work>
bool RunInOwnMta(Work&& work)
{
    struct Job {
        Work* work;
        bool answer = false;
        static DWORD WINAPI Run(LPVOID parameter)
        {
            Job& job = *static_cast<Job*>(parameter);
            try {
                MtaScope com;
                job.answer = com.Usable() && (*job.work)();
            } catch (...) {
                job.answer = false;
            }
            return 0;
        }
    } job{&work, false};
    // Waited for to the end, so the job may live on this stack.
    const HANDLE thread = CreateThread(nullptr, 0, Job::Run, &job, 0, nullptr);
    if (thread == nullptr)
        return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return job.answer;
}
