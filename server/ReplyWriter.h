// The end of every reply. A connection thread builds the reply and sends what the socket takes at
// once; the rest goes out from one writer thread over epoll, within the reply's stall and total
// deadlines, followed by the TLS close alert and a moment's reading of what a client still sends.
// So no connection thread waits on a client that reads slowly or not at all. The writer holds a
// bounded number of replies; when it holds all it may, an older reply is reset for the new one
// (HeldReplies.h), so clients that never read cannot keep another's reply from going out whole.
#pragma once

#include "HttpServer.h"

namespace HTTP_SERVER {

// Starts the writer thread (once for the process).
void StartReplyWriter();

// Ends the reply on pConnection and then the connection, which it takes over: on the calling
// thread when nothing waits on the client, else in the writer. pSender is the connection's sending
// side (deferred sends), pTls its TLS session or null; with bDrainInput the client may still be
// sending what the request left unread, and that is taken in for a moment before the close.
// uAddress is the client's address, for the writer's share of held replies (kMaxWriterHeldPerAddress).
void FinishReply(IHttpResponser* pConnection, CHttpResponser* pSender, CHttpsServer* pTls, bool bDrainInput,
                 UINT32 uAddress);

}  // namespace HTTP_SERVER
