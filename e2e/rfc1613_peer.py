#!/usr/bin/env python3
# The far end of XOT calls for the scenarios, written from RFC 1613 and the X.25 packet formats
# (modulo 8): each packet behind a header of version 0 and length, two octets each. As RFC 1613
# section 5 allows, it answers on another logical channel than the call request's and gives
# every packet it sends a logical channel of its own. The first call is accepted and its data
# echoed ("echo: ..."); the second is cleared during set-up (cause 0x01, number busy).
# Usage: rfc1613_peer.py PORTFILE  (writes the port it listens on into PORTFILE)
import socket
import struct
import sys

CALL_REQUEST, CALL_ACCEPTED = 0x0B, 0x0F
CLEAR_REQUEST, CLEAR_CONFIRMATION = 0x13, 0x17
RR = 0x01


class Peer:
    def __init__(self, conn):
        self.conn, self.buf, self.lcn_out, self.vs, self.vr = conn, b"", 100, 0, 0

    def packet(self):
        while True:
            if len(self.buf) >= 4:
                version, length = struct.unpack(">HH", self.buf[:4])
                if len(self.buf) >= 4 + length:
                    p, self.buf = self.buf[4:4 + length], self.buf[4 + length:]
                    return p
            more = self.conn.recv(65536)
            if not more:
                return None
            self.buf += more

    def send(self, avoid, rest):
        self.lcn_out = self.lcn_out % 4095 + 1
        if self.lcn_out == avoid:
            self.lcn_out = self.lcn_out % 4095 + 1
        p = bytes([0x10 | (self.lcn_out >> 8), self.lcn_out & 0xFF]) + bytes(rest)
        self.conn.sendall(struct.pack(">HH", 0, len(p)) + p)


def serve(conn, accept):
    peer = Peer(conn)
    request = peer.packet()
    if request is None or request[2] != CALL_REQUEST:
        return
    lcn = (request[0] & 0x0F) << 8 | request[1]
    if not accept:
        peer.send(lcn, [CLEAR_REQUEST, 0x01, 0x00])
        while (p := peer.packet()) is not None and p[2] != CLEAR_CONFIRMATION:
            pass
        return
    peer.send(lcn, [CALL_ACCEPTED, 0x00, 0x00])
    while (p := peer.packet()) is not None:
        kind = p[2]
        if kind & 1 == 0:  # data: acknowledged by the echo, which carries P(R)
            peer.vr = (peer.vr + 1) & 7
            text = b"echo: " + p[3:]
            peer.send(lcn, [peer.vr << 5 | peer.vs << 1] + list(text))
            peer.vs = (peer.vs + 1) & 7
        elif kind == CLEAR_REQUEST:
            peer.send(lcn, [CLEAR_CONFIRMATION])
            return


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    listener.settimeout(60)  # bounded: the scenario ends well within it
    for accept in (True, False):
        conn, _ = listener.accept()
        conn.settimeout(60)
        with conn:
            serve(conn, accept)


main()
