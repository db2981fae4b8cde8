"""Holds idle keep-alive connections to a server.

    idle.py HOST PORT PATH COUNT

Opens COUNT connections, each of which sends one GET of PATH and reads the
whole answer, so that the server keeps it alive. Prints "open N" once all
are answered, then waits for a line on standard input (at most ten minutes),
prints "still open N" for those the server has not closed meanwhile, and
closes them all.
"""

import asyncio
import sys

# Connections being opened at once: more would overflow the listen backlog.
CONNECTING = 256
STEP_TIMEOUT = 30
HOLD_TIMEOUT = 600


async def open_one(host, port, request, gate):
    async with gate:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), STEP_TIMEOUT)
        writer.write(request)
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), STEP_TIMEOUT)
        if not head.startswith(b"HTTP/1.1 200 "):
            raise RuntimeError("answer: " + head.split(b"\r\n", 1)[0].decode(errors="replace"))
        length = None
        for line in head.split(b"\r\n"):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        if length is None:
            raise RuntimeError("the answer has no Content-Length")
        await asyncio.wait_for(reader.readexactly(length), STEP_TIMEOUT)
        return reader, writer


async def main():
    host, port, path, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    request = f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
    gate = asyncio.Semaphore(CONNECTING)
    connections = await asyncio.gather(*(open_one(host, port, request, gate) for _ in range(count)))
    print("open", len(connections), flush=True)
    loop = asyncio.get_running_loop()
    await asyncio.wait_for(loop.run_in_executor(None, sys.stdin.readline), HOLD_TIMEOUT)
    print("still open", sum(not reader.at_eof() for reader, _ in connections), flush=True)
    for _, writer in connections:
        writer.close()


asyncio.run(main())
