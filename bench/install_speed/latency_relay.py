#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that adds a round-trip time without capping bandwidth: each chunk
is delivered half the round trip after it arrived, in order, in both directions. A new
connection first pays one round trip (its handshake) before anything it sends moves on.

Usage: latency_relay.py LISTEN_PORT TARGET_PORT RTT_MS
"""
import asyncio
import sys


async def pipe(reader, writer, one_way, not_before):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def receive():
        while True:
            data = await reader.read(256 * 1024)
            arrival = max(loop.time(), not_before)
            await queue.put((arrival + one_way, data))
            if not data:
                return

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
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


async def serve(listen_port, target_port, rtt):
    one_way = rtt / 2

    async def on_client(client_reader, client_writer):
        loop = asyncio.get_running_loop()
        # The client's handshake took a round trip it did not pay on loopback.
        handshake_done = loop.time() + rtt
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        try:
            await asyncio.gather(
                pipe(client_reader, server_writer, one_way, handshake_done),
                pipe(server_reader, client_writer, one_way, 0.0))
        except (ConnectionError, OSError):
            pass
        finally:
            client_writer.close()
            server_writer.close()

    server = await asyncio.start_server(on_client, "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


def main():
    listen_port, target_port, rtt_ms = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    asyncio.run(serve(listen_port, target_port, rtt_ms / 1000.0))


if __name__ == "__main__":
    main()
