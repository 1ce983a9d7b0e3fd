// CJob<J,O> and CNetJob<J,O>: a unit of network work that a multiplexed client takes from
// its job list, runs on one of its connections and then completes, retries or fails.
//
// Interface:
//   CJob     AddOp (takes ownership), GetOp (index, -65535 = the last), SetCurrentOp,
//            GetCurrentOp, SetErrorOnCurrentOp, ClearStatus, and text and XML dumps of the
//            job and its operations;
//   CNetJob  adds the endpoint, protocol number and login, and dumps them.
// J is the final job class (it derives from CJob<J,O> or CNetJob<J,O>), O its operation
// class (a COp).
//
// Statuses: 0 new or requeued, 1 active, 2 pending (e-mail jobs), 3 finished, 4 waiting
// for a retry, -1 failed while active; HTTP jobs add 5 (send again after a redirect).
//
// Security: a network job holds a login; its dumps, which administrators see on status
// pages and in logs, show the password only as a mask.
#ifndef SHARED_NET_JOBS_JOB_H
#define SHARED_NET_JOBS_JOB_H

#include <cstdint>
#include <memory>

#include "shared/base/lists/extendible_list.h"
#include "shared/base/lists/linked_list.h"
#include "shared/base/time/time_value.h"
#include "shared/net/jobs/op.h"
#include "shared/net/multiplexer/host_port.h"
#include "shared/net/multiplexer/login_info.h"

template <class J>
class CJobList;

// What job dumps show in place of a password that is set.
inline constexpr const char* kJobPasswordMask = "********";

// The index that GetOp reads as "the last operation".
inline constexpr int32_t kLastJobOp = -65535;

template <class J, class O>
class CJob : public COp, public CLinked<J> {
 public:
  CJob() = default;
  ~CJob() override {
    if (ops != nullptr) ops->DeleteAll();
  }

  // Appends the operation and owns it from now on; 0 for a null operation or when the
  // list could not grow (the operation is then deleted), else 1.
  int32_t AddOp(O* op) {
    if (op == nullptr) return 0;
    if (ops == nullptr) ops = std::make_unique<CExtendibleList<O>>();
    if (ops->SetAt(-1, op) < 0) {
      delete op;
      return 0;
    }
    return 1;
  }
  int32_t GetOpCount() const { return ops != nullptr ? ops->count : 0; }
  O* GetOp(int32_t index) const {
    const int32_t count = GetOpCount();
    if (index == kLastJobOp) index = count - 1;
    if (index < 0 || index >= count) return nullptr;
    return ops->items[index];
  }
  O* GetCurrentOp() const { return GetOp(currentOp); }

  virtual O* SetCurrentOp(int32_t index) {
    currentOp = index;
    return index >= 0 ? GetOp(index) : nullptr;
  }
  virtual void SetErrorOnCurrentOp(int32_t newError, const char* text, int32_t newStatus) {
    SetError(newError, text, newStatus);
    if (currentOp >= 0 && currentOp < GetOpCount()) {
      O* op = GetOp(currentOp);
      if (op != nullptr) op->SetError(newError, text, newStatus);
    }
  }
  virtual void DumpText(CStr* out, bool withOps) {
    if (out == nullptr) return;
    out->AppendFormat("%llx UID:%ld STS: %ld PRI:%ld Mod:%lld Retry:%lld Retry:%ld/%ld Err: %ld (%s)",
                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)),
                      static_cast<long>(uid), static_cast<long>(status),
                      static_cast<long>(priority), static_cast<long long>(modTime),
                      static_cast<long long>(nextRetry), static_cast<long>(retryCount),
                      static_cast<long>(maxRetries), static_cast<long>(error),
                      errorText.GetTextOrEmpty());
    if (withOps) DumpOpsText(out);
  }
  virtual void DumpOpsText(CStr* out) {
    for (int32_t index = 0; index < GetOpCount(); index++) {
      if (ops->items[index] != nullptr) ops->items[index]->DumpText(out);
    }
  }
  virtual void DumpXml(CStr* out, bool withOps) { DumpXmlElement(out, withOps, "<job "); }
  virtual void DumpOpsXml(CStr* out) {
    if (out == nullptr || ops == nullptr) return;
    out->Append("<ops count=\"");
    out->AppendInt(ops->count);
    out->Append("\">\n");
    for (int32_t index = 0; index < ops->count; index++) {
      out->Append("<op");
      if (ops->items[index] != nullptr) ops->items[index]->DumpXmlAttrs(out);
      out->Append("/>");
    }
    out->Append("\n</ops>\n");
  }
  // Makes the job new again (status 0); false keeps it out of a requeue.
  virtual bool ClearStatus() {
    status = 0;
    return true;
  }
  // uid, s, p, m, r, rc and, on error, e and et; no leading blank.
  void DumpXmlAttrs(CStr* out) override {
    if (out == nullptr) return;
    AppendJobAttribute(*out, "uid", uid);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "s", status);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "p", priority);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "m", modTime);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "r", nextRetry);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "rc", maxRetries);
    if (error != 0) {
      out->AppendChar(' ');
      AppendJobAttribute(*out, "e", error);
      out->AppendChar(' ');
      AppendJobAttribute(*out, "et", errorText.GetTextOrEmpty());
    }
  }
  using COp::DumpText;

  int32_t currentOp = 0;
  int32_t uid = 0;
  int32_t priority = 0;
  TimeValue modTime = 0;
  TimeValue nextRetry = 0;
  int32_t retryCount = 0;
  int32_t maxRetries = 0;
  std::unique_ptr<CExtendibleList<O>> ops;
  CStr text;

 protected:
  void DumpXmlElement(CStr* out, bool withOps, const char* opening) {
    if (out == nullptr) return;
    out->Append(opening);
    DumpXmlAttrs(out);
    if (withOps) {
      out->AppendChar('>');
      DumpOpsXml(out);
      out->Append("</job>");
    } else {
      out->Append("/>");
    }
  }

 private:
  friend class CJobList<J>;
  // The state list the job is linked into (null: none), so that the job list never
  // unlinks a job from a list it is not in.
  CLinkedList<J>* memberOf = nullptr;
};

template <class J, class O>
class CNetJob : public CJob<J, O> {
 public:
  CNetJob() = default;

  // The job attributes, a blank, then host, port, prot, ssl, u, p (masked), l.
  void DumpXmlAttrs(CStr* out) override {
    if (out == nullptr) return;
    CJob<J, O>::DumpXmlAttrs(out);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "host", endpoint.host.GetTextOrEmpty());
    out->AppendChar(' ');
    AppendJobAttribute(*out, "port", endpoint.port);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "prot", protocol);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "ssl", endpoint.ssl == 1 ? 1 : 0);
    out->AppendChar(' ');
    AppendJobAttribute(*out, "u", login.userName.GetTextOrEmpty());
    out->AppendChar(' ');
    AppendJobAttribute(*out, "p", MaskedPassword());
    out->AppendChar(' ');
    AppendJobAttribute(*out, "l", login.flags);
  }
  void DumpText(CStr* out, bool withOps) override {
    if (out == nullptr) return;
    out->AppendFormat("h:%s p:%ld pr:%ld ssl:%ld u:%s p:%s lgn:%ld",
                      endpoint.host.GetTextOrEmpty(), static_cast<long>(endpoint.port),
                      static_cast<long>(protocol), static_cast<long>(endpoint.ssl == 1 ? 1 : 0),
                      login.userName.GetTextOrEmpty(), MaskedPassword(),
                      static_cast<long>(login.flags));
    if (withOps) this->DumpOpsText(out);
  }
  void DumpXml(CStr* out, bool withOps) override {
    this->DumpXmlElement(out, withOps, "<job type=\"net\" ");
  }
  using COp::DumpText;
  // Runs while the job's connection has nothing to do; e-mail jobs use it.
  virtual void OnIdle() {}

  CHostPort endpoint;
  int32_t protocol = 0;
  void* context = nullptr;  // free for the job's owner; the templates never read it
  CLoginInfo login;

 private:
  const char* MaskedPassword() const { return login.password.IsNotEmpty() ? kJobPasswordMask : ""; }
};

#endif  // SHARED_NET_JOBS_JOB_H
