/*
 * Gives the command channel one serial transport and one management session for tests, plus an
 * optional hook run before each session lookup. The session and hook are shared under mu_, and the
 * flags and counter are atomics. Open must succeed before GetSesn hands out a session.
 */
#include "test_link.h"

namespace kelp::command::testing {

TestLink::TestLink(const std::string& ptyPath, const std::string& logFile)
    : sx_(serial::XportCfg{.DevPath = ptyPath}),
      logger_(log::LinkLogger::Create(logFile, "debug")) {}

TestLink::~TestLink() {
  std::shared_ptr<nmp::Sesn> s;
  {
    std::lock_guard lk(mu_);
    // The session is taken out under the lock and closed outside it, so a concurrent GetSesn finds
    // no session rather than one being closed.
    s = std::move(sesn_);
  }
  if (s) (void)s->Close();
  (void)sx_.Stop();
}

Result<void> TestLink::Open() {
  if (Result<void> r = sx_.Start(); !r) return r;
  std::shared_ptr<nmp::Sesn> s = sx_.BuildSesn(nmp::SesnCfg{nmp::MgmtProto::kNmp});
  if (Result<void> r = s->Open(); !r) return r;
  {
    std::lock_guard lk(mu_);
    sesn_ = std::move(s);
  }
  closing_ = false;
  return Ok();
}

void TestLink::SetSesnHook(std::function<void()> hook) {
  std::lock_guard lk(mu_);
  hook_ = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

Result<std::shared_ptr<nmp::Sesn>> TestLink::GetSesn() {
  std::shared_ptr<const std::function<void()>> hook;
  std::shared_ptr<nmp::Sesn> s;
  {
    std::lock_guard lk(mu_);
    // Copies are taken under mu_ and the hook runs unlocked, so it can call back into the link. A
    // hook cleared meanwhile stays alive through its copy until it returns.
    hook = hook_;
    s = sesn_;
  }
  if (hook) (*hook)();
  if (!s) return Error("Can't find Xport");
  return s;
}

Result<void> TestLink::AutoConnect() {
  ++autoConnects_;
  if (autoConnectFails_) return Error("No find Device");
  return Ok();
}

}  // namespace kelp::command::testing
