#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that adds a round-trip time and, when given a rate, makes every
connection share one line of that rate, as a player's connection to the internet is shared.

Each chunk is delivered half the round trip after it arrived, in order, in both directions. A
new connection first pays one round trip (its handshake) before anything it sends moves on.
With a rate, each direction is a line of its own (as a real line's upload and download are):
the pieces of all connections take their turn on it, 64 KiB at a time in the order they are
due, each for its length divided by the rate. A connection's relay holds at most a few pieces
it cannot send yet and stops reading beyond them, so the sender is held back by TCP as by a real
line's queue, instead of piling its data up here (what is still on its way, half a round trip
at the line's rate, is held besides).

Usage: latency_relay.py LISTEN_PORT TARGET_PORT RTT_MS [--rate MBIT_PER_S] [--log FILE]
--log appends one line to FILE for every connection accepted.
"""
import argparse
import asyncio
import socket

PIECE = 64 * 1024
# What one connection may hold that the line has not taken yet: about a real line's queue.
HELD = 256 * 1024


class Line:
    """One direction of a line of `rate` bytes per second that every connection shares."""

    def __init__(self, rate):
        self.rate = rate
        self.free_at = 0.0

    def finish_time(self, start, size):
        begin = max(start, self.free_at)
        self.free_at = begin + size / self.rate
        return self.free_at


async def pipe(reader, writer, one_way, not_before, line):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()
    # Besides the queue, what is on its way: half a round trip at the line's rate.
    held = HELD + int(line.rate * one_way) if line else 0
    room = asyncio.Semaphore(held // PIECE + 1 if line else 1 << 30)

    async def receive():
        while True:
            data = await reader.read(PIECE if line else 256 * 1024)
            arrival = max(loop.time(), not_before)
            await room.acquire()
            await queue.put((arrival + one_way, data))
            if not data:
                return

    async def deliver():
        while True:
            due, data = await queue.get()
            if line and data:
                # The line's own clock: a turn this relay takes late is made up, not lost.
                due = line.finish_time(due, len(data))
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            room.release()
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    receiving = asyncio.ensure_future(receive())
    try:
        await deliver()
    finally:
        receiving.cancel()


def small_buffers(writer):
    # The kernel's own buffers would hold megabytes beyond the line's queue.
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, HELD)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, HELD)


async def serve(listen_port, target_port, rtt, rate, log):
    one_way = rtt / 2
    down = Line(rate) if rate else None
    up = Line(rate) if rate else None

    async def on_client(client_reader, client_writer):
        loop = asyncio.get_running_loop()
        # The client's handshake took a round trip it did not pay on loopback.
        handshake_done = loop.time() + rtt
        if log:
            with open(log, "a") as file:
                file.write("connection\n")
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        if rate:
            small_buffers(client_writer)
            small_buffers(server_writer)
        try:
            await asyncio.gather(
                pipe(client_reader, server_writer, one_way, handshake_done, up),
                pipe(server_reader, client_writer, one_way, 0.0, down))
        except (ConnectionError, OSError):
            pass
        finally:
            client_writer.close()
            server_writer.close()

    server = await asyncio.start_server(on_client, "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("listen_port", type=int)
    parser.add_argument("target_port", type=int)
    parser.add_argument("rtt_ms", type=float)
    parser.add_argument("--rate", type=float, default=0, help="Mbit/s; 0: no cap")
    parser.add_argument("--log")
    args = parser.parse_args()
    asyncio.run(serve(args.listen_port, args.target_port, args.rtt_ms / 1000.0,
                      args.rate * 1e6 / 8, args.log))


if __name__ == "__main__":
    main()
