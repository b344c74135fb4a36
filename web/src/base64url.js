// base64url (RFC 4648, section 5) of a text's UTF-8 bytes, without the
// trailing "=": how a file name travels in the address fragment.

export function base64UrlEncode(s) {
  if (!s) return "";
  var bytes = new TextEncoder().encode(s), binary = "";
  for (var i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// The file name of an address-fragment entry; anything undecodable is "".
export function base64UrlDecode(s) {
  if (!s || !/^[A-Za-z0-9_-]*$/.test(s) || s.length % 4 === 1) return "";
  try {
    var binary = atob(s.replace(/-/g, "+").replace(/_/g, "/"));
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch (e) {
    return "";
  }
}
