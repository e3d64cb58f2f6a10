#!/usr/bin/python3
"""A WebSocket client of lcdwall-serve, on Debian's python3-websockets, for the tests.

Connects to URL (ws://HOST:PORT/api/socket), sends {"token": TOKEN} first when given one,
and prints every message it is sent, one a line, as it comes. With --until TEXT and
--script PORT SCRIPT, once a message holding TEXT has come it sends the script for the
port and goes on until the answer has come; with --until alone it ends after that message.
It ends, in any case, after --seconds. Its last line says how it ended: "end: until",
"end: answer", "end: time", "end: closed CODE" or "end: refused STATUS".
"""

import argparse
import asyncio
import json
import sys

import websockets


def say(line):
    print(line, flush=True)


async def run(args):
    headers = {}
    try:
        connection = await websockets.connect(
            args.url, origin=args.origin, extra_headers=headers, max_size=None,
            open_timeout=args.seconds, ping_interval=None)
    except websockets.exceptions.InvalidStatusCode as refused:
        say("end: refused %d" % refused.status_code)
        return
    except (OSError, websockets.exceptions.InvalidHandshake, asyncio.TimeoutError) as failed:
        say("end: refused 0 (%s)" % failed)
        return
    try:
        await converse(connection, args)
    finally:
        await connection.close()


async def converse(connection, args):
    if args.token is not None:
        await connection.send(json.dumps({"token": args.token}))
    sent_script = False
    deadline = asyncio.get_running_loop().time() + args.seconds
    while True:
        left = deadline - asyncio.get_running_loop().time()
        if left <= 0:
            say("end: time")
            return
        try:
            message = await asyncio.wait_for(connection.recv(), left)
        except asyncio.TimeoutError:
            say("end: time")
            return
        except websockets.exceptions.ConnectionClosed as closed:
            say("end: closed %d" % closed.code)
            return
        say(message)
        if sent_script and '"type": "answer"' in message:
            say("end: answer")
            return
        if args.until is not None and not sent_script and args.until in message:
            if args.script is None:
                say("end: until")
                return
            await connection.send(json.dumps(
                {"port": args.script[0], "script": args.script[1], "id": "first"}))
            sent_script = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--token")
    parser.add_argument("--origin")
    parser.add_argument("--until")
    parser.add_argument("--script", nargs=2, metavar=("PORT", "SCRIPT"))
    parser.add_argument("--seconds", type=float, default=20)
    asyncio.run(run(parser.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
