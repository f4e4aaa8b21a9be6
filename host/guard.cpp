// SIGFPE guard: sigsetjmp/siglongjmp per thread. See guard.h.
#include "host/guard.h"

#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "zuvarta/common.h"

namespace zuhost {
namespace {

thread_local sigjmp_buf* activeJump = nullptr;
thread_local std::uint32_t pendingCode = 0;

std::uint32_t codeFromSignal(const siginfo_t* info) {
  if (info->si_code == SI_QUEUE) return static_cast<std::uint32_t>(info->si_value.sival_int);
  switch (info->si_code) {
    case FPE_FLTOVF:
      return zu::fpcode::kOverflow;
    case FPE_FLTDIV:
    case FPE_INTDIV:
      return zu::fpcode::kDivideByZero;
    case FPE_INTOVF:
      return zu::fpcode::kOverflow;
    default:
      return zu::fpcode::kInvalid;
  }
}

void onFloatingPointSignal(int signo, siginfo_t* info, void*) {
  if (activeJump == nullptr) {
    // No guard on this thread: behave as an unhandled exception would.
    std::signal(signo, SIG_DFL);
    std::raise(signo);
    return;
  }
  pendingCode = codeFromSignal(info);
  siglongjmp(*activeJump, 1);
}

void installHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = onFloatingPointSignal;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
  });
}

}  // namespace

std::uint32_t runGuarded(void (*fn)(void*), void* context) {
  installHandler();
  std::fenv_t saved;
  fegetenv(&saved);
  sigjmp_buf jump;
  sigjmp_buf* const outer = activeJump;
  // volatile: read after the jump back.
  volatile std::uint32_t code = 0;
  if (sigsetjmp(jump, 1) == 0) {
    activeJump = &jump;
    fn(context);
  } else {
    code = pendingCode;
    pendingCode = 0;
  }
  activeJump = outer;
  fesetenv(&saved);
  return code;
}

std::string exceptionName(std::uint32_t code) {
  switch (code) {
    case zu::fpcode::kOverflow:
      return "floating-point overflow";
    case zu::fpcode::kDivideByZero:
      return "floating-point division by zero";
    case zu::fpcode::kInvalid:
      return "floating-point invalid operation";
    case zu::fpcode::kNegativeBase:
      return "negative base with a non-integral exponent";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "exception 0x%08X", static_cast<unsigned>(code));
      return text;
    }
  }
}

}  // namespace zuhost
