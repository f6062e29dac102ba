#pragma once
// The remote job worker: jobs the user submitted from another device wait in the web
// service's queue; this desktop claims one at a time, runs it as a tool-using cloud turn under
// the conversation id "remote-job-{id}" and reports the outcome back.
namespace orlo::shell {
class App;
}

namespace orlo::jobs {

// Starts the worker: first after the start delay, then one cycle after every interval for as
// long as the application lives. The timers are the run time's; each cycle runs on a thread of
// its own, so a job's turn never holds a worker.
void start_job_worker(shell::App& app);

// One cycle: claim, run, report. Returns when the cycle has ended.
void run_job_cycle(shell::App& app);

}  // namespace orlo::jobs
