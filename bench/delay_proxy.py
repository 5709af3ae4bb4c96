# A slow link for the benchmarks, on 127.0.0.1: a TCP proxy that holds every piece of data it
# forwards for the same delay, each way, and keeps the order of the bytes (no loss, no limit on
# the rate). A round trip through it costs twice the delay.
#
#   delay_proxy.py MILLISECONDS TARGET_PORT...   prints "TARGET_PORT PROXY_PORT" per target and
#                                                a line "ready", then serves until killed
import asyncio
import sys
import time

DELAY = int(sys.argv[1]) / 1000.0


async def pipe(reader, writer):
    """Forwards what reader gets to writer, each piece DELAY seconds after it came."""
    queue = asyncio.Queue()

    async def late():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:  # the end of this direction only: the answers still come back
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.ensure_future(late())
    try:
        while True:
            data = await reader.read(262144)
            queue.put_nowait((time.monotonic() + DELAY, data))
            if not data:
                break
        await sender
    except (ConnectionError, OSError):
        sender.cancel()
        writer.close()


async def serve(target):
    async def connected(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer),
                             pipe(server_reader, client_writer), return_exceptions=True)
        client_writer.close()
        server_writer.close()

    server = await asyncio.start_server(connected, "127.0.0.1", 0)
    print(target, server.sockets[0].getsockname()[1], flush=True)
    return server


async def main():
    servers = [await serve(int(port)) for port in sys.argv[2:]]
    print("ready", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


asyncio.run(main())
