/*
 * Builds the broker's admission policy from an optional password file and an optional ACL file,
 * and answers each CONNECT with a CONNACK code and the client's topic rights. Load reads whichever
 * files are named and yields one shared, immutable object. Admit runs once per connection in three
 * steps: it guards the process's own client identifier, then checks credentials, then asks the ACL
 * for rights keyed by the authenticated user (or none) and the client identifier.
 */
#include "mqtt/broker_access.h"

namespace kelp::mqtt {

Result<std::shared_ptr<const BrokerAccess>> BrokerAccess::Load(const std::string& passwordFile,
                                                               const std::string& aclFile,
                                                               std::string ownClientId) {
  if (passwordFile.empty() && aclFile.empty()) return std::shared_ptr<const BrokerAccess>();
  std::optional<PasswordFile> passwords;
  if (!passwordFile.empty()) {
    auto p = PasswordFile::Read(passwordFile);
    // A read failure of either file fails the whole load with that file's error. The password file
    // is read first, so its error is the one returned when both are bad.
    if (!p) return p.error();
    passwords = std::move(*p);
  }
  std::optional<AclFile> acl;
  if (!aclFile.empty()) {
    auto a = AclFile::Read(aclFile);
    if (!a) return a.error();
    acl = std::move(*a);
  }
  return std::make_shared<const BrokerAccess>(std::move(passwords), std::move(acl),
                                              std::move(ownClientId));
}

BrokerAccess::BrokerAccess(std::optional<PasswordFile> p, std::optional<AclFile> a, std::string own)
    : passwords(std::move(p)), acl(std::move(a)), ownClientId(std::move(own)) {}

BrokerAccess::Admission BrokerAccess::Admit(const Connect& connect, std::string_view clientId,
                                            bool ownProcess) const {
  if (clientId == ownClientId) {
    // No session take-over of our own publisher, whatever the files say.
    if (!ownProcess) return {.code = ConnackCode::kNotAuthorized, .rights = nullptr};
    // The process's own client gets the default Admission: accepted, with null rights, so every
    // topic is allowed whatever either file says.
    return {};
  }
  std::optional<std::string> user;
  if (passwords) {
    // A missing user name or a missing password is refused exactly like a wrong one. The user is
    // remembered only after Check succeeds.
    if (!connect.username || !connect.password ||
        !passwords->Check(*connect.username, *connect.password))
      return {.code = ConnackCode::kNotAuthorized, .rights = nullptr};
    user = std::string(*connect.username);
  }
  // With no ACL file, every client that got this far may use every topic, so a password file alone
  // only gates logins.
  if (!acl) return {};
  // Without a password file a user name is only a claim: such clients are anonymous.
  return {.code = ConnackCode::kAccepted,
          .rights = std::make_unique<const TopicRights>(
              acl->RightsFor(user ? &*user : nullptr, clientId))};
}

}  // namespace kelp::mqtt
