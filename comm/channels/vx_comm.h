#pragma once
// The communication library's start and end: the process-wide channels, created and freed in
// their order with the model's singletons, and the link through which the model reaches them.
namespace vx {

class TComList;
class TModemList;
class TUdpSocket;
class TSocketList;
class TLunaro;

// Null outside InitializeComm .. FinalizeComm, as StationList and CommServer of the model.
extern TComList* ComList;
extern TModemList* ModemList;
extern TUdpSocket* UdpSocket;
extern TSocketList* SocketList;
extern TLunaro* LunaroChannel;

// Creates StationList, CommServer, ComList, ModemList, UdpSocket, SocketList and
// LunaroChannel in this order and installs the channel link; a second call does nothing.
void InitializeComm();
// Frees them: LunaroChannel, UdpSocket, SocketList, ModemList, ComList, CommServer,
// StationList, then takes the link away. A second call does nothing.
void FinalizeComm();

}  // namespace vx
