#pragma once

namespace tavrin {

// The name under which the installers register the update task with the Task Scheduler: a program
// that runs as SYSTEM with no desktop, checks the update feed, and runs an installer only when its
// signature checks out against the key built into that program.
inline constexpr char kUpdateTaskName[] = "\\Tavrin\\Update";

// Asks the Task Scheduler to run the update task now and returns at once, without waiting for the
// task or the network; nothing here shows a window. Windows: System32's schtasks.exe /Run, started
// with no console window and no inherited handles. Linux: the stand-in runtime's scheduled tasks.
// False when the request could not be made (the task is missing on Linux; the program could not be
// started on Windows).
bool StartUpdateTask() noexcept;

}  // namespace tavrin
