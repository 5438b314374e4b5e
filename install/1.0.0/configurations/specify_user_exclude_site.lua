-- Which sites the send-to dialog offers to a user. The client calls is_include(user_site, site)
-- when its context mode asks for an include list, is_exclude(user_site, site) otherwise; a true
-- answer includes (or excludes) the site. IsQuexNumLogined() and IsBindQuexNum() tell about the
-- signed-in account. This installation excludes nothing.

function is_include(user_site, site)
  return true
end

function is_exclude(user_site, site)
  return false
end
