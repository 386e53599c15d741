// TCustomConnection: a connection component (a database) that datasets
// register with.
//
// Connected switches through the protected DoConnect and DoDisconnect,
// between the Before and After events; connecting and disconnecting tell
// every registered client (deConnectChange to datasets, the client's event
// to others). Clients are listed in registration order and leave the list
// when they unregister or are destroyed.
//
// Lifetime: derived destructors disconnect first (DoDisconnect is theirs);
// this destructor only drops its clients.
#pragma once

#include <functional>
#include <vector>

#include "platform/dataset/component.h"

namespace kolvex {

class TDataSet;

class TCustomConnection : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TCustomConnection* sender)>;
  using TConnectChangeEvent = std::function<void(TCustomConnection* sender, bool connecting)>;

  explicit TCustomConnection(TComponent* aOwner) : TComponent(aOwner) {}
  ~TCustomConnection() override;

  bool Connected() { return GetConnected(); }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // A dataset joins DataSets; any other client gets connectChange.
  virtual void RegisterClient(TComponent* client, TConnectChangeEvent connectChange = nullptr);
  virtual void UnRegisterClient(TComponent* client);
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  TDataSet* DataSets(int index) const { return FDataSets.at(index); }

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual bool GetConnected() { return false; }
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  void SendConnectEvent(bool connecting);
  void Notification(TComponent* aComponent, TOperation operation) override;
  void Loaded() override;

 private:
  struct TClient {
    TComponent* Client;
    TConnectChangeEvent ConnectChange;
  };

  std::vector<TDataSet*> FDataSets;
  std::vector<TClient> FClients;
  bool FStreamedConnected = false;
};

}  // namespace kolvex
