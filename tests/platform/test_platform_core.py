import pytest

from zandel.core import File, _post_on_addon_endpoint, addon_endpoint, register_addon_endpoint
from zandel.errors import InternalError

PATH = "tests/echo/"


def _raise(data, timeout):
    raise RuntimeError("service down")


class TestFile:
    @pytest.mark.parametrize(
        "data, expected",
        [
            (b"\x00\xffraw", b"\x00\xffraw"),
            ("Köln", "Köln".encode("utf-8")),
            (bytearray(b"abc"), b"abc"),
            (b"", b""),
        ],
    )
    def test_from_data_keeps_bytes(self, data, expected):
        file = File.from_data(data)
        assert file.getvalue_binary() == expected
        assert type(file.getvalue_binary()) is bytes
        with file.open_binary() as stream:
            assert stream.read() == expected
        assert stream.closed

    @pytest.mark.parametrize("data", [None, 12, ["a"], {"a": 1}])
    def test_from_data_refuses_other_types(self, data):
        with pytest.raises(TypeError, match="bytes or str"):
            File.from_data(data)

    def test_from_path_reads_bytes_and_names_the_file(self, tmp_path):
        path = tmp_path / "model.xml"
        path.write_bytes(b"<a/>\r\n")
        file = File.from_path(path)
        assert File.from_path(str(path)).getvalue_binary() == b"<a/>\r\n"
        assert file.getvalue_binary() == b"<a/>\r\n"
        assert repr(file) == "<File 'model.xml' (6 bytes)>"

    def test_from_path_errors(self, tmp_path):
        with pytest.raises(FileNotFoundError):
            File.from_path(tmp_path / "missing")
        with pytest.raises(TypeError, match="path"):
            File.from_path(3)

    def test_streams_are_independent(self):
        file = File.from_data(b"abc")
        with file.open_binary() as first:
            first.write(b"X")
        assert file.getvalue_binary() == b"abc"


class TestAddonEndpoint:
    def test_handler_sees_what_travels_and_reply_comes_back(self):
        seen = []

        def handler(data, timeout):
            seen.append((data, timeout))
            return {"input_file": "ZmlsZQ==", "pair": (1, 2)}

        with addon_endpoint(PATH, handler):
            reply = _post_on_addon_endpoint(PATH, {"input": "x", "nested": (1, (2,))}, timeout=60)
        assert seen == [({"input": "x", "nested": [1, [2]]}, 60)]
        assert reply == {"input_file": "ZmlsZQ==", "pair": [1, 2]}

    def test_addon_endpoint_restores_previous_handler(self):
        outer = lambda data, timeout: {"who": "outer"}
        with addon_endpoint(PATH, outer):
            with addon_endpoint(PATH, lambda data, timeout: {"who": "inner"}):
                assert _post_on_addon_endpoint(PATH, {})["who"] == "inner"
            assert _post_on_addon_endpoint(PATH, {})["who"] == "outer"
        with pytest.raises(InternalError):
            _post_on_addon_endpoint(PATH, {})

    @pytest.mark.parametrize(
        "handler, message",
        [
            (None, "no add-on endpoint"),
            (_raise, "service down"),
            (lambda data, timeout: ["not", "a", "mapping"], "expected a mapping"),
            (lambda data, timeout: {"x": object()}, "cannot travel"),
        ],
        ids=["missing", "raises", "not-a-mapping", "not-json"],
    )
    def test_service_failures_raise_internal_error(self, handler, message):
        with addon_endpoint(PATH, handler):
            with pytest.raises(InternalError, match=message):
                _post_on_addon_endpoint(PATH, {"input": "x"}, timeout=60)

    @pytest.mark.parametrize("data", [["input"], {"input": object()}, {"input": {1, 2}}])
    def test_bad_data_is_a_type_error_and_never_reaches_the_service(self, data):
        calls = []
        with addon_endpoint(PATH, lambda d, t: calls.append(d) or {}):
            with pytest.raises(TypeError):
                _post_on_addon_endpoint(PATH, data, timeout=60)
        assert calls == []

    def test_register_refuses_non_callable(self):
        with pytest.raises(TypeError, match="callable"):
            register_addon_endpoint(PATH, "handler")
