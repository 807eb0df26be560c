#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "mqtt/packet.h"
#include "mqtt/password_file.h"
#include "mqtt/topic_acl.h"

namespace kelp::mqtt {

// Who may connect to the broker and what each client may do, from a password file and
// an ACL file (either optional). The process's own publisher, recognised by its
// connection (see local_clients.h), may do everything and alone may use its client
// identifier. Immutable once loaded; used on the broker's thread.
class BrokerAccess {
 public:
  // nullptr when neither file is named: the broker stays open to all.
  static Result<std::shared_ptr<const BrokerAccess>> Load(const std::string& passwordFile,
                                                          const std::string& aclFile,
                                                          std::string ownClientId);
  BrokerAccess(std::optional<PasswordFile> passwords, std::optional<AclFile> acl,
               std::string ownClientId);

  struct Admission {
    ConnackCode code = ConnackCode::kAccepted;
    std::unique_ptr<const TopicRights> rights;  // null: every topic
  };
  // The answer to `connect` from a client that will be known as `clientId`; `ownProcess`
  // when the connection is one of this process's own clients.
  Admission Admit(const Connect& connect, std::string_view clientId, bool ownProcess) const;

 private:
  std::optional<PasswordFile> passwords;
  std::optional<AclFile> acl;
  std::string ownClientId;
};

}  // namespace kelp::mqtt
