# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
"""Subscribes to "check_point_journal_event" of a decision service and prints each row as one
line: time, check point, direction, event type (number and name), client."""
import argparse
import asyncio
import configparser
import json
import sys

# Named one by one: Debian 12's websockets (10.4) loads its submodules only when asked, so
# "websockets.exceptions" alone is not there before a connection was tried.
from websockets import connect
from websockets.exceptions import (ConnectionClosed, InvalidHandshake, InvalidURI,
                                   WebSocketException)

DIRECTIONS = {1: "вход", 2: "выход"}
# Bounds for a service that answers too much or not at all.
MAX_FRAME = 1 << 20
CALL_TIMEOUT = 10


def read_config(config_path):
    """The WebSocket address and the service's own uuid and api key: client names are
    personal data, answered to a registered caller only."""
    ini = configparser.ConfigParser(interpolation=None, strict=False)
    try:
        read = ini.read(config_path, encoding="utf-8")
    except (OSError, UnicodeError, configparser.Error) as error:
        sys.exit(f"watch: cannot read {config_path}: {error}")
    if not read:
        sys.exit(f"watch: cannot read {config_path} (is the demo written? see README.md)")
    if not ini.has_option("WssTarnDecisionServer", "port"):
        sys.exit(f"watch: {config_path} names no WebSocket port ([WssTarnDecisionServer] port)")
    group = ini["WssTarnDecisionServer"]
    service = ini["service"] if ini.has_section("service") else {}
    return (f"ws://{group.get('host', '127.0.0.1')}:{group['port']}",
            service.get("service_uuid", "").strip("{}"), service.get("api_key", "").strip("{}"))


class Session:
    def __init__(self, socket):
        self.socket = socket
        self.next_id = 0
        self.notes = []

    async def call(self, method, params):
        self.next_id += 1
        request_id = self.next_id
        await self.socket.send(json.dumps(
            {"jsonrpc": "2.0", "id": request_id, "method": method, "params": params}))
        while True:
            message = json.loads(await asyncio.wait_for(self.socket.recv(), CALL_TIMEOUT))
            if message.get("method") == "notify":
                self.notes.append(message)
            elif message.get("id") == request_id:
                return message.get("result")

    async def names(self, entity, **filters):
        rows = await self.call("codifier", dict(entity_name=entity, **filters))
        return {row.get("id"): row for row in rows} if isinstance(rows, list) else {}

    async def notification(self):
        if self.notes:
            return self.notes.pop(0)
        while True:
            message = json.loads(await self.socket.recv())
            if message.get("method") == "notify":
                return message


def text(value):
    return "" if value is None else str(value)


async def watch(address, count, service_uuid=None, api_key=None):
    async with connect(address, max_size=MAX_FRAME, open_timeout=CALL_TIMEOUT) as socket:
        session = Session(socket)
        if service_uuid and api_key:
            await session.call("register_session",
                               {"service_uuid": service_uuid, "api_key": api_key})
        if await session.call("subscribe", {"event": "check_point_journal_event"}) is not True:
            sys.exit("watch: the service refused the subscription")
        event_types = await session.names("check_point_journal_event_type")
        check_points = await session.names("check_point")
        clients = {}
        print(f"watching {address}", flush=True)
        printed = 0
        while count == 0 or printed < count:
            params = (await session.notification()).get("params", {})
            if params.get("payload") != "check_point_journal_event":
                continue
            row = params.get("data", {})
            client_id = row.get("client_id")
            if client_id and client_id not in clients:
                found = await session.names("client_permissions", id=client_id)
                clients[client_id] = found.get(client_id, {})
            client = clients.get(client_id, {})
            event = row.get("check_point_event_type_id")
            fields = [
                text(row.get("date_time_mod") or row.get("event_date"))[11:19],
                text(check_points.get(row.get("check_point_id"), {}).get("name",
                                                                         row.get("check_point_id"))),
                DIRECTIONS.get(row.get("direction_id"), ""),
                f"{text(event)} {text(event_types.get(event, {}).get('name'))}".strip(),
                " ".join(filter(None, [text(client.get("surname")), text(client.get("name"))])),
            ]
            # A row without a client (an unknown card, a door left open) ends at its event.
            while fields and not fields[-1]:
                fields.pop()
            print("  ".join(fields), flush=True)
            printed += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--config", default="demo-site/config.ini",
                        help="the service's config.ini, for its WebSocket address")
    parser.add_argument("--ws", help="the WebSocket address (instead of --config; the client "
                                     "names then stay empty: only a registered caller reads them)")
    parser.add_argument("--count", type=int, default=0, help="end after this many lines")
    args = parser.parse_args()
    if args.ws:
        address, service_uuid, api_key = args.ws, None, None
    else:
        address, service_uuid, api_key = read_config(args.config)
    try:
        asyncio.run(watch(address, args.count, service_uuid, api_key))
    except KeyboardInterrupt:
        pass
    except ConnectionRefusedError:
        sys.exit(f"watch: no service at {address} (connection refused; is scripts/run.sh running?)")
    except ConnectionClosed as error:
        # A service that stops in order closes with 1001 (going away): the watch ends with it.
        if error.rcvd is None or error.rcvd.code not in (1000, 1001):
            sys.exit(f"watch: the connection to {address} failed: {error}")
        print(f"watch: the service at {address} stopped", flush=True)
    except (InvalidURI, InvalidHandshake) as error:
        sys.exit(f"watch: {address} is no WebSocket service of this demo: {error}")
    except (OSError, WebSocketException) as error:
        sys.exit(f"watch: the connection to {address} failed: {error}")
    except (asyncio.TimeoutError, json.JSONDecodeError) as error:
        sys.exit(f"watch: the service at {address} did not answer as expected: "
                 f"{str(error) or 'no answer within %d s' % CALL_TIMEOUT}")


if __name__ == "__main__":
    main()
