#!/usr/bin/python3
# The automation's side of the MQTT tests, with Debian's python3-paho-mqtt: connects to the
# broker, subscribes to the filters given, writes every message it gets to standard output
# as one JSON line ({"topic", "payload", "retain"}), and publishes what it reads from the
# descriptor given (one JSON line each: {"topic", "payload", "retain"}), in order. It says
# {"subscribed": true} once its subscriptions are in place, and ends when that descriptor
# closes.
#
#   mqtt-peer.py PORT COMMAND_FD [--user USER --password PASSWORD] FILTER...

import argparse
import json
import os
import sys
import threading

import paho.mqtt.client as mqtt


def say(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("command_fd", type=int)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("filters", nargs="*")
    args = parser.parse_intermixed_args()

    lock = threading.Lock()
    subscribed = threading.Event()
    client = mqtt.Client(protocol=mqtt.MQTTv311)
    if args.user is not None:
        client.username_pw_set(args.user, args.password)

    def on_connect(client, userdata, flags, rc):
        if rc != 0:
            with lock:
                say({"error": "connect refused: %d" % rc})
            return
        if not args.filters:
            subscribed.set()
            return
        client.subscribe([(f, 1) for f in args.filters])

    def on_subscribe(client, userdata, mid, granted):
        subscribed.set()

    def on_message(client, userdata, message):
        with lock:
            say({"topic": message.topic,
                 "payload": message.payload.decode("utf-8", errors="replace"),
                 "retain": bool(message.retain)})

    client.on_connect = on_connect
    client.on_subscribe = on_subscribe
    client.on_message = on_message
    client.connect("127.0.0.1", args.port, keepalive=30)
    client.loop_start()
    if not subscribed.wait(20):
        say({"error": "not subscribed within 20 s"})
        return 1
    with lock:
        say({"subscribed": True})

    with os.fdopen(args.command_fd, "r") as commands:
        for line in commands:
            order = json.loads(line)
            info = client.publish(order["topic"], order["payload"].encode("utf-8"),
                                  qos=1, retain=order.get("retain", False))
            info.wait_for_publish(10)
            with lock:
                say({"published": order["topic"]})
    client.disconnect()
    client.loop_stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
