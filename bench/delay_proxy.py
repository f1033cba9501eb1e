#!/usr/bin/env python3
"""A TCP relay that holds every byte for a while in each direction, so that a link on one
machine behaves like a local network with that latency (the kernel's netem is not always
there). Pieces keep their order and do not wait for each other: the relay adds latency, not
a bandwidth limit (as far as its own CPU allows).

    delay_proxy.py DELAY_MS LISTEN_PORT TARGET_PORT

listens on every address at LISTEN_PORT and relays each connection to 127.0.0.1:TARGET_PORT,
each direction DELAY_MS later (a round trip gains twice that).
"""

import asyncio
import sys
import time

PIECE = 64 * 1024


async def relay(reader, writer, delay):
    pieces = asyncio.Queue()

    async def take():
        while True:
            data = await reader.read(PIECE)
            await pieces.put((time.monotonic() + delay, data))
            if not data:
                return

    async def give():
        while True:
            due, data = await pieces.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    await asyncio.gather(take(), give(), return_exceptions=True)


async def main():
    delay = float(sys.argv[1]) / 1000.0
    listen_port, target_port = int(sys.argv[2]), int(sys.argv[3])

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(relay(client_reader, server_writer, delay), relay(server_reader, client_writer, delay),
                             return_exceptions=True)
        client_writer.close()
        server_writer.close()

    server = await asyncio.start_server(serve, "0.0.0.0", listen_port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
