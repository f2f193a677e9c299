#!/usr/bin/python3
"""A small Secret Service (org.freedesktop.secrets) for tests, on the session bus it is started on.

It serves what libsecret's synchronous calls need: a plain session, one default collection
("login", also at the "default" alias), item search, secrets, item creation and deletion, and
unlocking through a prompt. The test drives it through app.quillon.FakeSecrets on
/app/quillon/FakeSecrets:
  Lock()                 locks the collection (its items then read as locked)
  IsLocked() -> b
  PromptsShown() -> i    unlock prompts whose Prompt() was called and that wait for an answer
  Answer(b dismiss)      completes every shown prompt: unlocks the collection, or dismisses them
  HasItem(s account) -> b   whether an item with that "account" attribute exists, locked or not
  Reset()                dismisses open prompts, removes every item and unlocks
An unlock prompt stays open until the test answers it, like a desktop's prompt waiting for its user.
"""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
SERVICE_IFACE = "org.freedesktop.Secret.Service"
COLLECTION_IFACE = "org.freedesktop.Secret.Collection"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROMPT_IFACE = "org.freedesktop.Secret.Prompt"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
CONTROL_IFACE = "app.quillon.FakeSecrets"
COLLECTION = ROOT + "/collection/login"
ALIAS = ROOT + "/aliases/default"


class IsLocked(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.IsLocked"


class NoSuchObject(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.NoSuchObject"


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class State:
    def __init__(self):
        self.locked = False
        self.items = {}  # path -> Item
        self.next_item = 1
        self.next_prompt = 1
        self.next_session = 1
        self.shown = []  # prompts waiting for the test's answer


class Properties(dbus.service.Object):
    """Objects whose properties come from props(); libsecret reads them through GetAll."""

    def props(self):
        return {}

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self.props()
        if name not in props:
            raise dbus.DBusException("no property " + name, name="org.freedesktop.DBus.Error.InvalidArgs")
        return props[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props(), signature="sv")

    @dbus.service.method(PROPS_IFACE, in_signature="ssv")
    def Set(self, interface, name, value):
        pass


class Item(Properties):
    def __init__(self, bus, state, path, attributes, label, secret, content_type):
        super().__init__(bus, path)
        self.state = state
        self.path = path
        self.attributes = dict(attributes)
        self.label = label
        self.secret = bytes(secret)
        self.content_type = content_type

    def props(self):
        return {
            "Locked": dbus.Boolean(self.state.locked),
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String(self.label),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    def secret_struct(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.secret),
                            dbus.String(self.content_type)), signature="oayays")

    @dbus.service.method(ITEM_IFACE, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        if self.state.locked:
            raise IsLocked("the collection is locked")
        return self.secret_struct(session)

    @dbus.service.method(ITEM_IFACE, in_signature="(oayays)")
    def SetSecret(self, secret):
        if self.state.locked:
            raise IsLocked("the collection is locked")
        self.secret = bytes(secret[2])
        self.content_type = str(secret[3])

    @dbus.service.method(ITEM_IFACE, in_signature="", out_signature="o")
    def Delete(self):
        if self.state.locked:
            raise IsLocked("the collection is locked")
        self.state.items.pop(self.path, None)
        self.remove_from_connection()
        return dbus.ObjectPath("/")


class Collection(Properties):
    def __init__(self, bus, state, path):
        super().__init__(bus, path)
        self.bus = bus
        self.state = state

    def props(self):
        return {
            "Items": dbus.Array([dbus.ObjectPath(p) for p in self.state.items], signature="o"),
            "Label": dbus.String("Login"),
            "Locked": dbus.Boolean(self.state.locked),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        if self.state.locked:
            raise IsLocked("the collection is locked")
        attributes = {str(k): str(v) for k, v in properties.get(ITEM_IFACE + ".Attributes", {}).items()}
        label = str(properties.get(ITEM_IFACE + ".Label", ""))
        if replace:
            for item in list(self.state.items.values()):
                if item.attributes == attributes:
                    item.secret = bytes(secret[2])
                    item.content_type = str(secret[3])
                    item.label = label
                    return dbus.ObjectPath(item.path), dbus.ObjectPath("/")
        path = "%s/i%d" % (COLLECTION, self.state.next_item)
        self.state.next_item += 1
        self.state.items[path] = Item(self.bus, self.state, path, attributes, label, secret[2], str(secret[3]))
        return dbus.ObjectPath(path), dbus.ObjectPath("/")

    @dbus.service.method(COLLECTION_IFACE, in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        return dbus.Array([dbus.ObjectPath(p) for p in matching(self.state, attributes)], signature="o")


class Prompt(dbus.service.Object):
    def __init__(self, bus, state, path, objects):
        super().__init__(bus, path)
        self.state = state
        self.objects = objects

    @dbus.service.method(PROMPT_IFACE, in_signature="s")
    def Prompt(self, window_id):
        self.state.shown.append(self)

    @dbus.service.method(PROMPT_IFACE, in_signature="")
    def Dismiss(self):
        self.answer(True)

    def answer(self, dismissed):
        if self in self.state.shown:
            self.state.shown.remove(self)
        if not dismissed:
            self.state.locked = False
        result = dbus.Array([] if dismissed else [dbus.ObjectPath(o) for o in self.objects], signature="o")
        self.Completed(dbus.Boolean(dismissed), dbus.types.Array(result, signature="o", variant_level=1))
        GLib.idle_add(self.remove_from_connection)

    @dbus.service.signal(PROMPT_IFACE, signature="bv")
    def Completed(self, dismissed, result):
        pass


def matching(state, attributes):
    wanted = {str(k): str(v) for k, v in attributes.items()}
    return [p for p, item in state.items.items() if all(item.attributes.get(k) == v for k, v in wanted.items())]


class Service(Properties):
    def __init__(self, bus, state):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.state = state

    def props(self):
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION)], signature="o")}

    @dbus.service.method(SERVICE_IFACE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, argument):
        if algorithm != "plain":
            raise NotSupported("only plain sessions")
        path = "%s/session/s%d" % (ROOT, self.state.next_session)
        self.state.next_session += 1
        return dbus.String("", variant_level=1), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE_IFACE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = [dbus.ObjectPath(p) for p in matching(self.state, attributes)]
        if self.state.locked:
            return dbus.Array([], signature="o"), dbus.Array(found, signature="o")
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        if not self.state.locked:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")
        path = "%s/prompt/p%d" % (ROOT, self.state.next_prompt)
        self.state.next_prompt += 1
        Prompt(self.bus, self.state, path, [str(o) for o in objects])
        return dbus.Array([], signature="o"), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE_IFACE, in_signature="ao", out_signature="aoo")
    def Lock(self, objects):
        self.state.locked = True
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE_IFACE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, items, session):
        if self.state.locked:
            raise IsLocked("the collection is locked")
        secrets = {}
        for path in items:
            item = self.state.items.get(str(path))
            if item:
                secrets[dbus.ObjectPath(path)] = item.secret_struct(session)
        return dbus.Dictionary(secrets, signature="o(oayays)")

    @dbus.service.method(SERVICE_IFACE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION if name == "default" else "/")


class Control(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, "/app/quillon/FakeSecrets")
        self.state = state

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="")
    def Lock(self):
        self.state.locked = True

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="b")
    def IsLocked(self):
        return self.state.locked

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="i")
    def PromptsShown(self):
        return len(self.state.shown)

    @dbus.service.method(CONTROL_IFACE, in_signature="b", out_signature="")
    def Answer(self, dismiss):
        for prompt in list(self.state.shown):
            prompt.answer(bool(dismiss))

    @dbus.service.method(CONTROL_IFACE, in_signature="", out_signature="")
    def Reset(self):
        for prompt in list(self.state.shown):
            prompt.answer(True)
        for item in list(self.state.items.values()):
            item.remove_from_connection()
        self.state.items.clear()
        self.state.locked = False

    @dbus.service.method(CONTROL_IFACE, in_signature="s", out_signature="b")
    def HasItem(self, account):
        return any(item.attributes.get("account") == account for item in self.state.items.values())


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    state = State()
    Service(bus, state)
    Collection(bus, state, COLLECTION)
    Collection(bus, state, ALIAS)
    Control(bus, state)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name
    return 0


if __name__ == "__main__":
    sys.exit(main())
