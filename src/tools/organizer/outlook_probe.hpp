#pragma once
// Whether Outlook can be automated, asked once per process: one PowerShell child tries to create the COM
// object, and its answer counts only when it comes within the bound (10 s); after that the child is killed
// and the flag stays false. On a platform that cannot script COM no child starts and the flag is false.
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/facilities.hpp"
#include "platform/script_runner.hpp"

namespace vexo::tools::organizer {

class OutlookProbe {
 public:
  OutlookProbe(std::shared_ptr<const platform::ScriptRunner> runner, platform::Facilities facilities,
               std::chrono::milliseconds bound = std::chrono::seconds(10));

  // The flag; the first call runs the probe, concurrent first callers wait for it, later calls only read.
  bool available();

  // The probe of this process, over the system runner and facilities.
  static std::shared_ptr<OutlookProbe> process_wide();

 private:
  bool probe() const;

  std::shared_ptr<const platform::ScriptRunner> runner_;
  platform::Facilities facilities_;
  std::chrono::milliseconds bound_;
  std::once_flag once_;
  bool available_ = false;
};

// The probe script: "true" when the COM object can be created, else "false".
inline constexpr const char* kOutlookProbeScript =
    "$ErrorActionPreference = 'Stop'\n"
    "try { $null = New-Object -ComObject Outlook.Application; Write-Output \"true\" } catch { Write-Output "
    "\"false\" }";

}  // namespace vexo::tools::organizer
