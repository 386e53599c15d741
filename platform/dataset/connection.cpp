/*
 * Switches a connection on and off through hooks of the derived class and tells registered clients
 * after connecting but before disconnecting, so they hear of both while it is up. A connect
 * requested during loading is kept until Loaded.
 */
#include "platform/dataset/connection.h"

#include <algorithm>

#include "platform/dataset/data_set.h"

namespace kolvex {

TCustomConnection::~TCustomConnection() {
  Destroying();
  FDataSets.clear();
  FClients.clear();
}

void TCustomConnection::SetConnected(bool value) {
  if (IsLoading() && value) {
    FStreamedConnected = true;
    return;
  }
  // A repeated Open or Close fires no events. If DoConnect raises, neither the clients nor
  // AfterConnect are called.
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::RegisterClient(TComponent* client, TConnectChangeEvent connectChange) {
  if (auto* dataSet = dynamic_cast<TDataSet*>(client)) {
    // A dataset is listed once and its connectChange is ignored; another client gets an entry for
    // each call, and unregistering removes them all.
    if (std::find(FDataSets.begin(), FDataSets.end(), dataSet) == FDataSets.end())
      FDataSets.push_back(dataSet);
  } else {
    FClients.push_back(TClient{client, std::move(connectChange)});
  }
  FreeNotification(client);
}

void TCustomConnection::UnRegisterClient(TComponent* client) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), client), FDataSets.end());
  FClients.erase(std::remove_if(FClients.begin(), FClients.end(),
                                [client](const TClient& item) { return item.Client == client; }),
                 FClients.end());
  if (!IsDestroying()) RemoveFreeNotification(client);
}

void TCustomConnection::SendConnectEvent(bool connecting) {
  // Copied because a callback may register or unregister clients.
  const std::vector<TClient> clients = FClients;
  for (const TClient& item : clients)
    if (item.ConnectChange) item.ConnectChange(this, connecting);
  const std::vector<TDataSet*> dataSets = FDataSets;
  for (TDataSet* dataSet : dataSets) dataSet->DataEvent(deConnectChange, connecting ? 1 : 0);
}

void TCustomConnection::Notification(TComponent* aComponent, TOperation operation) {
  TComponent::Notification(aComponent, operation);
  // Compares addresses only, so it works for a client already partly destroyed and ignores
  // components that never registered.
  if (operation == TOperation::opRemove) UnRegisterClient(aComponent);
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) {
    FStreamedConnected = false;
    SetConnected(true);
  }
}

}  // namespace kolvex
