# A dotted IPv4 address, each of its four numbers 0 to 255 without leading zeros: the viewer
# converts it with inet_addr, and a name or a port would build a viewer that
# never connects.
function(rangeview_is_ipv4_address value result)
  set(octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
  if(value MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
