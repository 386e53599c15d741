/*
 * Lets one copy of the program run per executable path and lock folder. The path's hash names a
 * lock file and a socket: whoever gets the lock listens on the socket, and a later start sends a
 * show request there and reports that a copy is running. The lock lasts as long as the
 * TSingleInstance that took it.
 */
#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <QLocalServer>
#include <QLocalSocket>

namespace kestrova {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr int kSocketTimeoutMs = 2000;

// Takes the exclusive lock of fd's whole file without waiting.
bool TryLockWholeFile(int fd) {
  // Zeroed start and length cover the file to its end, whatever its size; open file description
  // locks also need l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void AskFirstToShow(const QString& serverName) {
  QLocalSocket socket;
  socket.connectToServer(serverName);
  // Failure is ignored: the later start ends anyway, after a bounded wait.
  if (!socket.waitForConnected(kSocketTimeoutMs)) return;
  socket.write(kShowRequest);
  socket.waitForBytesWritten(kSocketTimeoutMs);
  socket.disconnectFromServer();
}

}  // namespace

std::string InstanceName(const std::string& canonicalExePath) {
  // 64-bit FNV-1a: stable across runs and builds, unlike std::hash.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : canonicalExePath) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  // Needs 26 bytes: 9 for the prefix, 16 hex digits and the terminator.
  char name[40];
  std::snprintf(name, sizeof name, "kestrova-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

TSingleInstance::TSingleInstance(std::string lockFolder, std::string canonicalExePath)
    : FName(InstanceName(canonicalExePath)),
      FLockFileName(lockFolder + "/" + FName + ".lock"),
      FSocketName(lockFolder + "/" + FName + ".socket") {}

TSingleInstance::~TSingleInstance() {
  // The server goes before the lock, since closing it removes the socket file, which by then could
  // be a new holder's.
  FServer.reset();
  if (FLockFd >= 0) ::close(FLockFd);
}

bool TSingleInstance::CheckPreviousInstance() {
  // A write lock needs a writable descriptor. Close-on-exec keeps programs started from here from
  // inheriting the descriptor and holding the lock after this copy ends.
  FLockFd = ::open(FLockFileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (FLockFd < 0)
    throw std::runtime_error("Cannot open " + FLockFileName + ": " + std::strerror(errno));
  if (!TryLockWholeFile(FLockFd)) {
    ::close(FLockFd);
    FLockFd = -1;
    AskFirstToShow(QString::fromStdString(FSocketName));
    return true;
  }
  ListenForLaterStarts();
  return false;
}

void TSingleInstance::ListenForLaterStarts() {
  const QString serverName = QString::fromStdString(FSocketName);
  // Only the lock holder gets here, so a socket of this name is a crashed
  // copy's leftover.
  QLocalServer::removeServer(serverName);
  FServer = std::make_unique<QLocalServer>();
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  if (!FServer->listen(serverName)) return;  // later starts still end; only the raise is lost
  QObject::connect(FServer.get(), &QLocalServer::newConnection, [this] {
    // Takes all waiting connections, as several may have queued up.
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (socket->readAll().contains("show") && FShowFirst) FShowFirst();
      });
    }
  });
}

}  // namespace kestrova
