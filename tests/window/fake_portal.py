#!/usr/bin/python3
"""A stand-in for the desktop's settings portal, on the session bus given by
DBUS_SESSION_BUS_ADDRESS: org.freedesktop.portal.Settings with one setting,
org.freedesktop.appearance color-scheme.

  fake_portal.py SCHEME [--then SCHEME --after SECONDS] [--read-only]

--then changes the setting (and emits SettingChanged) SECONDS after the
first read. --read-only answers like a portal before version 2, which has
Read (the value wrapped in a second variant) but no ReadOne. Prints "ready"
once the name is owned, then one line per call it answers."""

import argparse
import sys

from gi.repository import Gio, GLib

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
IFACE = 'org.freedesktop.portal.Settings'
NAMESPACE = 'org.freedesktop.appearance'
KEY = 'color-scheme'

args_parser = argparse.ArgumentParser()
args_parser.add_argument('scheme', type=int)
args_parser.add_argument('--then', type=int)
args_parser.add_argument('--after', type=float, default=2.0)
args_parser.add_argument('--read-only', action='store_true')
opts = args_parser.parse_args()

methods = '' if opts.read_only else '<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>'
XML = f'''<node><interface name="{IFACE}">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  {methods}
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>'''

state = {'scheme': opts.scheme, 'change_scheduled': False}
loop = GLib.MainLoop()


def say(line):
    print(line, flush=True)


def change(connection):
    state['scheme'] = opts.then
    connection.emit_signal(None, PATH, IFACE, 'SettingChanged',
                           GLib.Variant('(ssv)', (NAMESPACE, KEY, GLib.Variant('u', opts.then))))
    say(f'changed {opts.then}')
    return GLib.SOURCE_REMOVE


def on_call(connection, sender, path, iface, method, params, invocation):
    namespace, key = params.unpack()
    if (namespace, key) != (NAMESPACE, KEY):
        invocation.return_dbus_error('org.freedesktop.portal.Error.NotFound', 'Requested setting not found')
        return
    value = GLib.Variant('u', state['scheme'])
    if method == 'Read':
        value = GLib.Variant('v', value)
    invocation.return_value(GLib.Variant('(v)', (value,)))
    say(f'{method} {state["scheme"]}')
    if opts.then is not None and not state['change_scheduled']:
        state['change_scheduled'] = True
        GLib.timeout_add(int(opts.after * 1000), change, connection)


def on_property(connection, sender, path, iface, name):
    return GLib.Variant('u', 1 if opts.read_only else 2)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object(PATH, info, on_call, on_property, None)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda *_: say('ready'), lambda *_: (say('name lost'), loop.quit()))
loop.run()
sys.exit(1)
