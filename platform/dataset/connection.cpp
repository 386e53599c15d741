#include "platform/dataset/connection.h"

#include <algorithm>

#include "platform/dataset/data_set.h"

namespace kolvex {

TCustomConnection::~TCustomConnection() {
  Destroying();
  FDataSets.clear();
  FClients.clear();
}

void TCustomConnection::SetConnected(bool Value) {
  if (IsLoading() && Value) {
    FStreamedConnected = true;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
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

void TCustomConnection::RegisterClient(TComponent* Client, TConnectChangeEvent ConnectChange) {
  if (auto* DataSet = dynamic_cast<TDataSet*>(Client)) {
    if (std::find(FDataSets.begin(), FDataSets.end(), DataSet) == FDataSets.end())
      FDataSets.push_back(DataSet);
  } else {
    FClients.push_back(TClient{Client, std::move(ConnectChange)});
  }
  FreeNotification(Client);
}

void TCustomConnection::UnRegisterClient(TComponent* Client) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), Client), FDataSets.end());
  FClients.erase(std::remove_if(FClients.begin(), FClients.end(),
                                [Client](const TClient& Item) { return Item.Client == Client; }),
                 FClients.end());
  if (!IsDestroying()) RemoveFreeNotification(Client);
}

void TCustomConnection::SendConnectEvent(bool Connecting) {
  const std::vector<TClient> Clients = FClients;
  for (const TClient& Item : Clients)
    if (Item.ConnectChange) Item.ConnectChange(this, Connecting);
  const std::vector<TDataSet*> DataSets = FDataSets;
  for (TDataSet* DataSet : DataSets) DataSet->DataEvent(deConnectChange, Connecting ? 1 : 0);
}

void TCustomConnection::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove) UnRegisterClient(AComponent);
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) {
    FStreamedConnected = false;
    SetConnected(true);
  }
}

}  // namespace kolvex
