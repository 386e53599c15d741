// An in-memory server configuration, and a server object around it that
// does nothing else, for tests and the test server.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "engine/core/database/server_front.h"

namespace kolvex::testing {

// Adds an entry under a new name. A name already present keeps its old value, because emplace does
// not overwrite, and the result is false.
template <typename TValue>
inline bool MemoryAdd(std::map<std::string, TValue>& Items, const std::string& Name, const TValue& Value) {
  return Items.emplace(Name, Value).second;
}

// Replaces the value of an existing entry. The lookup goes through find because indexing the map
// would create a missing name instead of refusing it.
template <typename TValue>
inline bool MemorySet(std::map<std::string, TValue>& Items, const std::string& Name, const TValue& Value) {
  const auto found = Items.find(Name);
  if (found == Items.end()) return false;
  found->second = Value;
  return true;
}

// Copies the entry out. When the name is missing the result is false and Value keeps what the
// caller had in it.
template <typename TValue>
inline bool MemoryGet(const std::map<std::string, TValue>& Items, const std::string& Name, TValue& Value) {
  const auto found = Items.find(Name);
  if (found == Items.end()) return false;
  Value = found->second;
  return true;
}

// Appends the names in the map's sorted order, after whatever List already holds, as it is not
// cleared first.
template <typename TValue>
inline void MemoryNames(const std::map<std::string, TValue>& Items, TServerNames& List) {
  for (const auto& item : Items) List.push_back(item.first);
}

using TMemoryRights = std::map<std::string, int32_t>;  // "object/user" -> rights

// A server configuration kept in maps; "/bad" is the one unusable server
// path. Database and procedure users are kept under "object/user".
class TMemoryConfiguration : public TServerConfiguration {
 public:
  std::map<std::string, TRemoteUser> Users;
  // Name to description and path, in that order.
  std::map<std::string, std::pair<std::string, std::string>> Databases;
  std::map<std::string, std::string> Procedures;
  std::map<std::string, TRemoteEvent> Events;
  // Keyed by object and user joined with a slash, so one map holds the users of all databases and
  // a single lookup finds one user's rights.
  TMemoryRights DatabaseUsers;
  TMemoryRights ProcedureUsers;
  TRemoteConfig Settings;
  // Counts the calls to AddUser and AddDatabase, including refused ones, since it goes up before
  // the outcome is known. The other methods leave it alone.
  int Calls = 0;

  void GetUserList(TServerNames& List) override { MemoryNames(Users, List); }
  void GetAllDatabaseList(TServerNames& List) override { MemoryNames(Databases, List); }
  void GetAllProcedureList(TServerNames& List) override { MemoryNames(Procedures, List); }
  void GetEventList(TServerNames& List) override { MemoryNames(Events, List); }
  // Tells an unknown database, which gives false, from one without users, which gives true and
  // adds nothing to List.
  bool GetDatabaseUserList(const std::string& Name, TServerNames& List) override {
    return ObjectUsers(Databases, DatabaseUsers, Name, List);
  }
  bool GetProcedureUserList(const std::string& Name, TServerNames& List) override {
    return ObjectUsers(Procedures, ProcedureUsers, Name, List);
  }
  bool GetUser(const std::string& Name, TRemoteUser& User) override { return MemoryGet(Users, Name, User); }
  bool AddUser(const std::string& Name, const TRemoteUser& User) override {
    ++Calls;
    return MemoryAdd(Users, Name, User);
  }
  bool ModifyUser(const std::string& Name, const TRemoteUser& User) override {
    return MemorySet(Users, Name, User);
  }
  // Changes the password inside the stored user, so the user's other fields stay as they are,
  // where ModifyUser replaces the whole record.
  bool ModifyUserPassword(const std::string& Name, const std::string& Password) override {
    const auto found = Users.find(Name);
    if (found == Users.end()) return false;
    found->second.Password = Password;
    return true;
  }
  bool DeleteUser(const std::string& Name) override { return Users.erase(Name) == 1; }
  bool GetDatabase(const std::string& Name, std::string& Description, std::string& Path) override {
    // Read into a local pair first, so Description and Path stay untouched when the name is
    // unknown.
    std::pair<std::string, std::string> value;
    if (!MemoryGet(Databases, Name, value)) return false;
    Description = value.first;
    Path = value.second;
    return true;
  }
  bool AddDatabase(const std::string& Name, const std::string& Description,
                   const std::string& Path, bool& DirectoryError) override {
    ++Calls;
    // Set on every call, so a caller can tell the two refusals apart: true means the path was
    // unusable, while false with a false result means the name was already taken. A bad path stops
    // before the map is touched.
    DirectoryError = Path == "/bad";
    return !DirectoryError && MemoryAdd(Databases, Name, {Description, Path});
  }
  bool ModifyDatabase(const std::string& Name, const std::string& Description,
                      const std::string& Path, bool& DirectoryError) override {
    // As in AddDatabase, except that a false result without a directory error means that the name
    // does not exist.
    DirectoryError = Path == "/bad";
    return !DirectoryError && MemorySet(Databases, Name, {Description, Path});
  }
  bool DeleteDatabase(const std::string& Name) override { return Databases.erase(Name) == 1; }
  bool GetDatabaseUser(const std::string& Name, const std::string& User, int32_t& Rights) override {
    return MemoryGet(DatabaseUsers, Name + "/" + User, Rights);
  }
  // The key is put together without looking up the database or the user, so a test can store
  // rights for names it has not added. A second add for the same pair is refused and keeps the
  // first rights.
  bool AddDatabaseUser(const std::string& Name, const std::string& User, int32_t Rights) override {
    return MemoryAdd(DatabaseUsers, Name + "/" + User, Rights);
  }
  // Refuses a pair that has no rights yet, so a change cannot grant access that was never added.
  bool ModifyDatabaseUser(const std::string& Name, const std::string& User, int32_t Rights) override {
    return MemorySet(DatabaseUsers, Name + "/" + User, Rights);
  }
  bool DeleteDatabaseUser(const std::string& Name, const std::string& User) override {
    return DatabaseUsers.erase(Name + "/" + User) == 1;
  }
  bool GetProcedure(const std::string& Name, std::string& Description) override {
    return MemoryGet(Procedures, Name, Description);
  }
  bool AddProcedure(const std::string& Name, const std::string& Description) override {
    return MemoryAdd(Procedures, Name, Description);
  }
  bool ModifyProcedure(const std::string& Name, const std::string& Description) override {
    return MemorySet(Procedures, Name, Description);
  }
  bool DeleteProcedure(const std::string& Name) override { return Procedures.erase(Name) == 1; }
  bool GetProcedureUser(const std::string& Name, const std::string& User, int32_t& Rights) override {
    return MemoryGet(ProcedureUsers, Name + "/" + User, Rights);
  }
  bool AddProcedureUser(const std::string& Name, const std::string& User, int32_t Rights) override {
    return MemoryAdd(ProcedureUsers, Name + "/" + User, Rights);
  }
  bool ModifyProcedureUser(const std::string& Name, const std::string& User,
                           int32_t Rights) override {
    return MemorySet(ProcedureUsers, Name + "/" + User, Rights);
  }
  bool DeleteProcedureUser(const std::string& Name, const std::string& User) override {
    return ProcedureUsers.erase(Name + "/" + User) == 1;
  }
  bool GetEvent(const std::string& Name, TRemoteEvent& Event, bool& Running) override {
    // Reported for every name, also for one that is not found, so only the result says whether the
    // event exists.
    Running = true;
    return MemoryGet(Events, Name, Event);
  }
  bool AddEvent(const std::string& Name, const TRemoteEvent& Event) override {
    return MemoryAdd(Events, Name, Event);
  }
  bool ModifyEvent(const std::string& Name, const TRemoteEvent& Event) override {
    return MemorySet(Events, Name, Event);
  }
  bool DeleteEvent(const std::string& Name) override { return Events.erase(Name) == 1; }
  // The settings are handed over as a whole in both directions: ModifyServer replaces all of them,
  // and a caller that wants to change one field reads them first.
  void GetServer(TRemoteConfig& Config) override { Config = Settings; }
  void ModifyServer(const TRemoteConfig& Config) override { Settings = Config; }

 private:
  // Lists the users of one object. A template because the database and procedure maps have
  // different value types, and only the presence of the name matters here.
  template <typename TObjects>
  static bool ObjectUsers(const TObjects& Objects, const TMemoryRights& Rights,
                          const std::string& Name, TServerNames& List) {
    if (!Objects.contains(Name)) return false;
    // The slash is part of the prefix, so "Parts" does not pick up the users of "Parts2". From
    // "Parts/ann", the 5 letters and the slash are cut off, leaving "ann".
    for (const auto& entry : Rights)
      if (entry.first.starts_with(Name + "/")) List.push_back(entry.first.substr(Name.size() + 1));
    return true;
  }
};

// A server that only keeps its configuration: control does nothing, status
// is 0 and there are no sessions. Tests override what they look at.
class TMemoryServer : public TServerObject {
 public:
  // Configuration() returns a reference to this object, so a test can fill the maps beforehand and
  // look at what the code under test changed.
  TMemoryConfiguration Config;
  // The last interval the setter received, kept only for a test to read.
  uint32_t DeadSessionInterval = 0;

  std::string Name() const override { return "memory server"; }
  TServerConfiguration& Configuration() override { return Config; }
  void SetDeadSessionInterval(uint32_t Milliseconds) override { DeadSessionInterval = Milliseconds; }
  void StartMainServer() override {}
  void StopMainServer() override {}
  void StartAdminServer() override {}
  void StopAdminServer() override {}
  TDateTime GetUTCDateTime() override { return 0; }
  int64_t GetUpTime() override { return 0; }
  double GetMemoryUsage() override { return 0; }
  int32_t GetServerSessionCount() override { return 0; }
  int32_t GetConnectedServerSessionCount() override { return 0; }
  // Refuses every session number, in line with the session count of 0, and leaves the info as the
  // caller passed it.
  bool GetServerSessionInfo(int32_t, TRemoteSessionInfo&) override { return false; }
  bool DisconnectServerSession(int32_t) override { return false; }
  bool RemoveServerSession(int32_t) override { return false; }
};

}  // namespace kolvex::testing
