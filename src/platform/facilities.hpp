#pragma once
// Which Windows automation this platform can script: Outlook through COM, the Task Scheduler, the WPF message
// box and the registry. Code that generates scripts for them asks first, so that on a platform without them
// it answers plainly and starts no child. Tests switch them on to check the generated scripts through a fake
// script runner.
namespace vexo::platform {

struct Facilities {
  bool com = false;             // Outlook.Application and other COM servers
  bool task_scheduler = false;  // the ScheduledTasks cmdlets and msg.exe
  bool message_box = false;     // System.Windows.MessageBox of PresentationFramework
  bool registry = false;        // the HKCU: drive
};

// This platform's facilities: none of them on Linux.
Facilities system_facilities();

}  // namespace vexo::platform
