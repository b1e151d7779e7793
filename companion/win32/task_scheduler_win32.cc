#include "companion/win32/task_scheduler_win32.h"

#include <windows.h>
// windows.h first: the Task Scheduler's header needs its types.
#include <oleauto.h>
#include <taskschd.h>

#include <cstdio>
#include <string>

namespace kovan::ctl {
namespace {

// One COM interface pointer, released with its holder.
template <typename T>
class CComRef {
 public:
  CComRef() = default;
  CComRef(const CComRef&) = delete;
  CComRef& operator=(const CComRef&) = delete;
  ~CComRef() {
    if (m_p != nullptr) m_p->Release();
  }
  T** Out() { return &m_p; }
  T* operator->() const { return m_p; }
  T* Get() const { return m_p; }

 private:
  T* m_p = nullptr;
};

// A BSTR of an ASCII or ANSI text, freed with its holder.
class CBstr {
 public:
  explicit CBstr(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? n : 1, L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), n);
    m_b = ::SysAllocString(wide.c_str());
  }
  CBstr(const CBstr&) = delete;
  CBstr& operator=(const CBstr&) = delete;
  ~CBstr() { ::SysFreeString(m_b); }
  BSTR Get() const { return m_b; }

 private:
  BSTR m_b = nullptr;
};

// COM for this thread while the object lives.
class CComScope {
 public:
  CComScope() : m_hr(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  CComScope(const CComScope&) = delete;
  CComScope& operator=(const CComScope&) = delete;
  ~CComScope() {
    if (SUCCEEDED(m_hr)) ::CoUninitialize();
  }
  HRESULT Result() const { return m_hr; }

 private:
  HRESULT m_hr;
};

// A failed call's HRESULT as the error number: the Win32 error inside a
// FACILITY_WIN32 result, the HRESULT itself otherwise.
uint32_t ErrorOf(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return HRESULT_CODE(hr);
  return static_cast<uint32_t>(hr);
}

// Connects to the local Task Scheduler and opens its root folder.
HRESULT RootFolder(CComRef<ITaskService>& service, CComRef<ITaskFolder>& folder, std::string* step) {
  HRESULT hr = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                  reinterpret_cast<void**>(service.Out()));
  if (FAILED(hr)) return (*step = "CoCreateInstance(TaskScheduler)", hr);
  VARIANT none;
  ::VariantInit(&none);
  hr = service->Connect(none, none, none, none);
  if (FAILED(hr)) return (*step = "ITaskService::Connect()", hr);
  CBstr root("\\");
  hr = service->GetFolder(root.Get(), folder.Out());
  if (FAILED(hr)) *step = "ITaskService::GetFolder(\\)";
  return hr;
}

// Stops the running instances of the task, when it is there. A task that
// is not there, or not running, is no failure.
void StopIfThere(ITaskFolder* folder, const CBstr& name) {
  CComRef<IRegisteredTask> task;
  if (SUCCEEDED(folder->GetTask(name.Get(), task.Out())) && task.Get() != nullptr) task->Stop(0);
}

bool IsNotThere(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

}  // namespace

uint32_t CWin32TaskScheduler::Register(const std::string& name, const std::string& xml, std::string* step,
                                       std::string* note) {
  CComScope com;
  if (FAILED(com.Result())) return (*step = "CoInitializeEx()", ErrorOf(com.Result()));
  CComRef<ITaskService> service;
  CComRef<ITaskFolder> folder;
  HRESULT hr = RootFolder(service, folder, step);
  if (FAILED(hr)) return ErrorOf(hr);
  const CBstr taskName(name);
  // The running writer of an older registration: it holds the old folder.
  StopIfThere(folder.Get(), taskName);
  const CBstr definition(xml);
  VARIANT user;
  ::VariantInit(&user);
  user.vt = VT_BSTR;
  const CBstr system("SYSTEM");
  user.bstrVal = system.Get();
  VARIANT none;
  ::VariantInit(&none);
  CComRef<IRegisteredTask> task;
  hr = folder->RegisterTask(taskName.Get(), definition.Get(), TASK_CREATE_OR_UPDATE, user, none,
                            TASK_LOGON_SERVICE_ACCOUNT, none, task.Out());
  if (FAILED(hr)) return (*step = "ITaskFolder::RegisterTask(" + name + ")", ErrorOf(hr));
  // Now, too, rather than at the next start-up only.
  CComRef<IRunningTask> running;
  hr = task.Get() != nullptr ? task->Run(none, running.Out()) : E_POINTER;
  if (FAILED(hr)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    *note = std::string("The task could not be started now (IRegisteredTask::Run() failed with ") + code +
            "): it starts at the next start-up.";
  }
  return 0;
}

uint32_t CWin32TaskScheduler::Remove(const std::string& name, std::string* step) {
  CComScope com;
  if (FAILED(com.Result())) return (*step = "CoInitializeEx()", ErrorOf(com.Result()));
  CComRef<ITaskService> service;
  CComRef<ITaskFolder> folder;
  HRESULT hr = RootFolder(service, folder, step);
  if (FAILED(hr)) return ErrorOf(hr);
  const CBstr taskName(name);
  StopIfThere(folder.Get(), taskName);
  hr = folder->DeleteTask(taskName.Get(), 0);
  if (FAILED(hr) && !IsNotThere(hr)) return (*step = "ITaskFolder::DeleteTask(" + name + ")", ErrorOf(hr));
  return 0;
}

uint32_t CWin32TaskScheduler::Stop(const std::string& name, std::string* step) {
  CComScope com;
  if (FAILED(com.Result())) return (*step = "CoInitializeEx()", ErrorOf(com.Result()));
  CComRef<ITaskService> service;
  CComRef<ITaskFolder> folder;
  const HRESULT hr = RootFolder(service, folder, step);
  if (FAILED(hr)) return ErrorOf(hr);
  StopIfThere(folder.Get(), CBstr(name));
  return 0;
}

}  // namespace kovan::ctl
