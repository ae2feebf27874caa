#include "src/catalog/COSEMClassesInfo.h"

namespace brannick::catalog {

namespace {

using Names = std::vector<std::string>;

Names Then(Names first, std::initializer_list<const char*> more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

}  // namespace

uint32_t AttributeSet(std::initializer_list<int> Attributes) {
  uint32_t mask = 0;
  for (int a : Attributes) {
    if (a < 1 || a > 31) throw EAssertionFailed(Format("Attribute %d outside 1 to 31", a));
    mask |= 1u << a;
  }
  return mask;
}

uint32_t AttributeRange(int First, int Last) {
  uint32_t mask = 0;
  for (int a = First; a <= Last; ++a)
    mask |= AttributeSet({a});
  return mask;
}

void TCOSEMClassesInfo::Add(int ClassId, int Version, const std::string& Description, int AttributesQty,
                            int MethodsQty, uint32_t StaticAttributes, const Names& AttributeNames) {
  // The table is ours: a mismatch here is a slip in this file, not in anybody's data.
  if (static_cast<int>(AttributeNames.size()) != AttributesQty || AttributeNames.empty() ||
      AttributeNames.front() != "logical_name" || (StaticAttributes & 1u) ||
      (AttributesQty < 31 && (StaticAttributes >> (AttributesQty + 1)) != 0))
    throw EAssertionFailed(Format("Class %d/%d is described inconsistently", ClassId, Version));
  auto info = std::make_unique<TCOSEMClassInfo>();
  info->ClassId = ClassId;
  info->Version = Version;
  info->Description = Description;
  info->AttributesQty = AttributesQty;
  info->MethodsQty = MethodsQty;
  info->StaticAttributes = StaticAttributes;
  info->AttributeNames = AttributeNames;
  FItems.push_back(std::move(info));
}

const TCOSEMClassInfo* TCOSEMClassesInfo::Search(int ClassId, int Version) const {
  for (const auto& item : FItems) {
    if (item->ClassId == ClassId && (Version < 0 || item->Version == Version)) return item.get();
  }
  return nullptr;
}

TCOSEMClassesInfo::TCOSEMClassesInfo() {
  const auto S = AttributeSet;
  const auto R = AttributeRange;

  Add(1, 0, "Data", 2, 0, S({1}), {"logical_name", "value"});
  Add(3, 0, "Register", 3, 1, S({1, 3}), {"logical_name", "value", "scaler_unit"});
  Add(4, 0, "Extended register", 5, 1, S({1, 3}),
      {"logical_name", "value", "scaler_unit", "status", "capture_time"});
  Add(5, 0, "Demand register", 9, 2, S({1, 4, 8, 9}),
      {"logical_name", "current_average_value", "last_average_value", "scaler_unit", "status", "capture_time",
       "start_time_current", "period", "number_of_periods"});
  Add(6, 0, "Register activation", 4, 3, S({1, 2, 3}),
      {"logical_name", "register_assignment", "mask_list", "active_mask"});
  Add(7, 1, "Profile generic", 8, 2, S({1, 3, 4, 5, 6, 8}),
      {"logical_name", "buffer", "capture_objects", "capture_period", "sort_method", "sort_object",
       "entries_in_use", "profile_entries"});
  Add(8, 0, "Clock", 9, 6, S({1, 3, 5, 6, 7, 8, 9}),
      {"logical_name", "time", "time_zone", "status", "daylight_savings_begin", "daylight_savings_end",
       "daylight_savings_deviation", "daylight_savings_enabled", "clock_base"});
  Add(9, 0, "Script table", 2, 1, S({1, 2}), {"logical_name", "scripts"});
  Add(10, 0, "Schedule", 2, 3, S({1, 2}), {"logical_name", "entries"});
  Add(11, 0, "Special days table", 2, 2, S({1, 2}), {"logical_name", "entries"});

  const Names sn0 = {"logical_name", "object_list"};
  const Names sn2 = Then(sn0, {"access_rights_list", "security_setup_reference"});
  const Names sn3 = Then(sn2, {"user_list", "current_user"});
  Add(12, 0, "Association SN", 2, 8, S({1, 2}), sn0);
  Add(12, 1, "Association SN", 2, 8, S({1, 2}), sn0);
  Add(12, 2, "Association SN", 4, 8, S({1, 2, 3, 4}), sn2);
  Add(12, 3, "Association SN", 6, 10, S({1, 2, 3, 4}), sn3);
  Add(12, 4, "Association SN", 6, 10, S({1, 2, 3, 4}), sn3);

  const Names ln0 = {"logical_name",
                     "object_list",
                     "associated_partner_id",
                     "application_context_name",
                     "xDLMS_context_info",
                     "authentication_mechanism_name",
                     "LLS_secret",
                     "association_status"};
  const Names ln1 = Then(ln0, {"security_setup_reference"});
  const Names ln2 = Then(ln1, {"user_list", "current_user"});
  Add(15, 0, "Association LN", 8, 4, S({1, 2}), ln0);
  Add(15, 1, "Association LN", 9, 4, S({1, 2, 9}), ln1);
  Add(15, 2, "Association LN", 11, 6, S({1, 2, 9, 10}), ln2);
  Add(15, 3, "Association LN", 11, 6, S({1, 2, 9, 10}), ln2);

  Add(17, 0, "SAP assignement", 2, 1, S({1, 2}), {"logical_name", "SAP_assignment_list"});
  Add(18, 0, "Image transfer", 7, 4, S({1, 2, 5}),
      {"logical_name", "image_block_size", "image_transferred_blocks_status",
       "image_first_not_trans_block_number", "image_transfer_enabled", "image_transfer_status",
       "image_to_activate_info"});

  const Names localPort = {"logical_name", "default_mode", "default_baud", "prop_baud", "response_time",
                           "device_addr",  "pass_p1",      "pass_p2",      "pass_w5"};
  Add(19, 0, "IEC local port setup", 9, 0, R(1, 9), localPort);
  Add(19, 1, "IEC local port setup", 9, 0, R(1, 9), localPort);

  Add(20, 0, "Activity calendar", 10, 1, R(1, 10),
      {"logical_name", "calendar_name_active", "season_profile_active", "week_profile_table_active",
       "day_profile_table_active", "calendar_name_passive", "season_profile_passive",
       "week_profile_table_passive", "day_profile_table_passive", "activate_passive_calendar_time"});
  Add(21, 0, "Register monitor", 4, 0, R(1, 4), {"logical_name", "thresholds", "monitored_value", "actions"});
  Add(22, 0, "Single action schedule", 4, 0, R(1, 4),
      {"logical_name", "executed_script", "type", "execution_time"});

  const Names hdlc = {"logical_name",
                      "comm_speed",
                      "window_size_transmit",
                      "window_size_receive",
                      "max_info_field_length_tramsmit",
                      "max_info_field_length_receive",
                      "inter_octet_time_out",
                      "inactivite_time_out",
                      "device_address"};
  Add(23, 0, "IEC HDLC setup", 9, 0, R(1, 9), hdlc);
  Add(23, 1, "IEC HDLC setup", 9, 0, R(1, 9), hdlc);

  Add(24, 0, "IEC Twisted Pair (1) setup", 5, 0, R(1, 4),
      {"logical_name", "secondary_address", "primary_address_list", "tabi_list", "fatal_error"});
  Add(24, 1, "IEC Twisted Pair (1) setup", 5, 0, R(1, 5),
      {"logical_name", "mode", "comm_speed", "primary_address_list", "tabi_list"});
  Add(25, 0, "M-Bus slave port setup", 5, 0, R(1, 3),
      {"logical_name", "default_baud", "avail_baud", "addr_state", "bus_address"});
  Add(26, 0, "Utility tables", 4, 0, S({1, 2}), {"logical_name", "table_ID", "length", "buffer"});

  const Names modem = {"logical_name", "comm_speed", "initialization_string", "modem_profile"};
  Add(27, 0, "PSTN Modem configuration", 4, 0, R(1, 4), modem);
  Add(27, 1, "Modem configuration", 4, 0, R(1, 4), modem);

  const Names answer = {"logical_name",    "mode",           "listening_window", "status",
                        "number_of_calls", "number_of_rings"};
  Add(28, 0, "Auto answer", 6, 0, S({1, 2, 3, 5, 6}), answer);
  Add(28, 2, "Auto answer", 7, 0, S({1, 2, 3, 5, 6, 7}), Then(answer, {"list_of_allowed_callers"}));

  const Names dial = {"logical_name",     "mode",           "repetitions",
                      "repetition_delay", "calling_window", "phone_list"};
  Add(29, 0, "PSTN auto dial", 6, 0, R(1, 6), dial);
  Add(29, 1, "Auto connect", 6, 0, R(1, 6), dial);
  Add(29, 2, "Auto connect", 6, 1, R(1, 6),
      {"logical_name", "mode", "repetitions", "repetition_delay", "calling_window", "destination_list"});

  Add(30, 0, "Data Protection", 6, 3, S({1, 3, 4, 5, 6}),
      {"logical_name", "protection_buffer", "protection_object_list", "protection_parameters_get",
       "protection_parameters_set", "required_protection"});
  Add(40, 0, "Push setup", 7, 1, R(1, 7),
      {"logical_name", "push_object_list", "send_destination_and_method", "communication_window",
       "randomisation_start_interval", "number_of_retries", "repetition_delay"});
  Add(41, 0, "TCP-UDP setup", 6, 0, R(1, 6),
      {"logical_name", "TCP_UDP_port", "IP_reference", "MSS", "nb_of_sim_conn", "inactivity_time_out"});
  Add(42, 0, "IPv4 setup", 10, 3, S({1, 2, 8}),
      {"logical_name", "DL_reference", "IP_address", "multicast_IP_address", "IP_options", "subnet_mask",
       "gateway_IP_address", "use_DHCP_flag", "primary_DNS_address", "secondary_DNS_address"});
  Add(43, 0, "Ethernet setup", 2, 0, S({1, 2}), {"logical_name", "MAC_address"});
  Add(44, 0, "PPP setup", 5, 0, R(1, 5),
      {"logical_name", "PHY_reference", "LCP_options", "IPCP_options", "PPP_authentication"});
  Add(45, 0, "GPRS modem setup", 4, 0, R(1, 4), {"logical_name", "APN", "PIN_code", "quality_of_service"});
  Add(46, 0, "SMTP setup", 6, 0, R(1, 6),
      {"logical_name", "server_port", "user_name", "login_password", "server_address", "sender_address"});
  Add(47, 0, "GSM diagnostic", 8, 0, S({1}),
      {"logical_name", "operator", "status", "cs_attachment", "ps_status", "cell_info", "adjacent_cells",
       "capture_time"});
  Add(48, 0, "IPv6 setup", 10, 2, S({1, 2, 3, 9, 10}),
      {"logical_name", "DL_reference", "address_config_mode", "unicast_IPv6_addresses",
       "multicast_IPv6_addresses", "gateway_IPv6_addresses", "primary_DNS_address", "secondary_DNS_address",
       "traffic_class", "neighbor_discovery_setup"});

  const Names sfsk = {"logical_name",
                      "initiator_electrical_phase",
                      "delta_electrical_phase",
                      "max_receiving_gain",
                      "max_transmitting_gain",
                      "search_initiator_threshold",
                      "frequencies",
                      "mac_address",
                      "mac_group_addresses",
                      "repeater",
                      "repeater_status",
                      "min_delta_credit",
                      "initiator_mac_address",
                      "synchronization_locked"};
  Add(50, 0, "S-FSK Phy&MAC setup", 14, 0, S({1, 2, 4, 5, 6, 7, 9, 10}), sfsk);
  Add(50, 1, "S-FSK Phy&MAC setup", 15, 0, S({1, 2, 4, 5, 6, 7, 9, 10, 15}),
      Then(sfsk, {"transmission_speed"}));
  Add(51, 0, "S-FSK Active initiator", 2, 1, S({1}), {"logical_name", "active_initiator"});
  Add(52, 0, "S-FSK MAC synchronization timeouts", 5, 0, R(1, 5),
      {"logical_name", "search_initiator_timeout", "synchronization_confirmation_timeout",
       "time_out_not_addressed", "time_out_frame_not_OK"});
  Add(53, 0, "S-FSK MAC counters", 8, 1, S({1}),
      {"logical_name", "synchronization_register", "desynchronization_listing", "broadcast_frames_counter",
       "repetitions_counter", "transmissions_counter", "CRC_OK_frames_counter", "CRC_NOK_frames_counter"});

  const Names llc432 = {"logical_name", "max_frame_length", "reply_status_list"};
  Add(55, 0, "S-FSK IEC 61334-4-32 LLC setup", 3, 0, S({1, 2}), llc432);
  Add(55, 1, "IEC 61334-4-32 LLC setup", 3, 0, S({1, 2}), llc432);
  Add(56, 0, "S-FSK Reporting system list", 2, 0, S({1}), {"logical_name", "reporting_system_list"});
  Add(57, 0, "ISO/IEC 8802-2 LLC Type 1 setup", 2, 0, S({1, 2}), {"logical_name", "max_octets_ui_pdu"});
  Add(58, 0, "ISO/IEC 8802-2 LLC Type 2 setup", 9, 0, R(1, 9),
      {"logical_name", "transmit_window_size_k", "transmit_window_size_rw", "max_octets_i_pdu_n1",
       "max_number_transmissions_n2", "acknowledgement_timer", "bit_timer", "rejection_timer",
       "busy_state_timer"});
  Add(59, 0, "ISO/IEC 8802-2 LLC Type 3 setup", 6, 0, R(1, 6),
      {"logical_name", "max_octets_ACn_pdu_n3", "max_transmissions_n4", "acknowledgement_time_t1",
       "receive_lifetime_var_t2", "transmit_lifetime_var_t3"});

  Add(61, 0, "Register table", 4, 2, S({1, 3, 4}),
      {"logical_name", "table_cell_values", "table_cell_definition", "scaler_unit"});
  Add(62, 0, "Compact data", 6, 2, S({1, 3, 4, 5, 6}),
      {"logical_name", "compact_buffer", "capture_objects", "template_id", "template_description",
       "capture_method"});
  Add(63, 0, "Status mapping", 3, 0, S({1, 3}), {"logical_name", "status_word", "mapping_table"});

  const Names security = {"logical_name", "security_policy", "security_suite", "client_system_title",
                          "server_system_title"};
  Add(64, 0, "Security setup", 5, 2, S({1, 2, 3, 5}), security);
  Add(64, 1, "Security setup", 6, 8, S({1, 2, 3, 5}), Then(security, {"certificates"}));

  Add(65, 0, "Parameter monitor", 5, 2, S({1, 4, 5}),
      {"logical_name", "changed_parameter", "capture_time", "parameter_list", "parameter_list_active"});
  Add(67, 0, "Sensor manager", 15, 1, S({1, 2, 3, 4, 5, 6, 8, 11, 12, 14, 15}),
      {"logical_name", "serial_number", "metrological_identification", "output_type", "adjustment_method",
       "sealing_method", "raw_value", "scaler_unit", "status", "capture_time", "raw_value_thresholds",
       "raw_value_actions", "processed_value", "processed_value_thresholds", "processed_value_actions"});
  Add(68, 0, "Arbitrator", 6, 2, R(1, 4),
      {"logical_name", "actions", "permissions_table", "weightings_table", "most_recent_requests_table",
       "last_outcome"});
  Add(70, 0, "Disconnect control", 4, 2, S({1, 4}),
      {"logical_name", "output_state", "control_state", "control_mode"});
  Add(71, 0, "Limiter", 11, 0, S({1, 2, 4, 5, 6, 7, 8, 9, 11}),
      {"logical_name", "monitored_value", "threshold_active", "threshold_normal", "threshold_emergency",
       "min_over_threshold_duration", "min_under_threshold_duration", "emergency_profile",
       "emergency_profile_group_id_list", "emergency_profile_active", "actions"});

  const Names mbusClient = {"logical_name",
                            "mbus_port_reference",
                            "capture_definition",
                            "capture_period",
                            "primary_address",
                            "identification_number",
                            "manufacturer_id",
                            "version",
                            "device_type",
                            "access_number",
                            "status",
                            "alarm"};
  Add(72, 0, "M-Bus client", 12, 8, R(1, 9), mbusClient);
  Add(72, 1, "M-Bus client", 14, 8, R(1, 9) | S({13}),
      Then(mbusClient, {"configuration", "encryption_key_status"}));
  Add(73, 1, "Wireless Mode Q channel", 4, 0, S({1, 3, 4}),
      {"logical_name", "addr_state", "device_address", "address_mask"});
  Add(74, 0, "M-Bus master port setup", 2, 0, S({1, 2}), {"logical_name", "comm_speed"});
  Add(77, 0, "M-Bus diagnostic", 9, 1, S({1, 3}),
      {"logical_name", "received_signal_strength", "channel_id", "link_status", "broadcast_frames",
       "transmissions", "FCS_OK_frames", "FCS_NOK_frames", "capture_time"});

  Add(80, 0, "61334-4-32 LLC SSCS setup", 3, 1, S({1}),
      {"logical_name", "service_node_address", "base_node_address"});
  Add(81, 0, "PRIME NB OFDM PLC Physical layer counters", 5, 1, S({1}),
      {"logical_name", "phy_crc_incorrect_count", "phy_crc_failed_count", "phy_tx_drop_count",
       "phy_rx_drop_count"});
  Add(82, 0, "PRIME NB OFDM PLC MAC setup", 8, 0, R(1, 8),
      {"logical_name", "mac_min_switch_search_time", "mac_max_promotion_pdu", "mac_promotion_pdu_tx_period",
       "mac_beacons_per_frame", "mac_scp_max_tx_attempts", "mac_ctl_re_tx_timer", "mac_max_ctl_re_tx"});
  Add(83, 0, "PRIME NB OFDM PLC MAC functional parameters", 14, 0, S({1, 14}),
      {"logical_name", "lnid", "lsid", "sid", "sna", "state", "scp_length", "node_hierarchy_level",
       "beacon_slot_count", "beacon_rx_slot", "beacon_tx_slot", "beacon_rx_frequency", "beacon_tx_frequency",
       "mac_capabilities"});
  Add(84, 0, "PRIME NB OFDM PLC MAC counters", 7, 1, S({1}),
      {"logical_name", "mac_tx_data_pkt_count", "mac_rx_data_pkt_count", "mac_tx_ctrl_pkt_count",
       "mac_rx_ctrl_pkt_count", "mac_csma_fail_count", "mac_csma_ch_busy_count"});
  Add(85, 0, "PRIME NB OFDM PLC MAC network administration data", 6, 1, S({1}),
      {"logical_name", "multicast_entries", "switch_table", "direct_table", "available_switches",
       "communications"});
  Add(86, 0, "PRIME NB OFDM PLC Applications identification", 4, 0, R(1, 4),
      {"logical_name", "firmware_version", "vendor_id", "product_id"});

  Add(90, 1, "G3-PLC MAC layer counters", 10, 1, S({1}),
      {"logical_name", "mac_Tx_data_packet_count", "mac_Rx_data_packet_count", "mac_Tx_cmd_packet_count",
       "mac_Rx_cmd_packet_count", "mac_CSMA_fail_count", "mac_CSMA_no_ACK_count", "mac_bad_CRC_count",
       "mac_Tx_data_broadcast_count", "mac_Rx_data_broadcast_count"});
  Add(91, 1, "G3-PLC MAC setup", 22, 1, S({1, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}),
      {"logical_name",
       "mac_short_address",
       "mac_RC_coord",
       "mac_PAN_id",
       "mac_key_table",
       "mac_frame_counter",
       "mac_tone_mask",
       "mac_TMR_TTL",
       "mac_max_frame_retries",
       "mac_neighbour_table_entry_TTL",
       "mac_neighbour_table",
       "mac_high_priority_window_size",
       "mac_CSMA_fairness_limit",
       "mac_beacon_randomization_window_length",
       "mac_A",
       "mac_K",
       "mac_min_CW_attempts",
       "mac_cenelec_legacy_mode",
       "mac_FCC_legacy_mode",
       "mac_max_BE",
       "mac_max_CSMA_backoffs",
       "mac_min_BE"});
  Add(92, 1, "G3-PLC 6LoWPAN adaptation layer setup", 21, 0,
      S({1, 2, 3, 4, 6, 7, 13, 14, 15, 16, 18, 19, 20, 21}),
      {"logical_name",
       "adp_max_hops",
       "adp_weak_LQI_value",
       "adp_security_level",
       "adp_prefix_table",
       "adp_routing_configuration",
       "adp_broadcast_log_table_entry_TTL",
       "adp_routing_table",
       "adp_context_information_table",
       "adp_blacklist_table",
       "adp_broadcast_log_table",
       "adp_group_table",
       "adp_max_join_wait_time",
       "adp_path_discovery_time",
       "adp_active_key_index",
       "adp_metric_type",
       "adp_coord_short_address",
       "adp_disable_default_routing",
       "adp_device_type",
       "adp_default_coord_route_enabled",
       "adp_destination_address_set"});

  Add(101, 0, "ZigBee SAS startup", 12, 0, R(1, 12),
      {"logical_name", "short_address", "extended_pan_id", "pan_id", "channel_mask", "protocol_version",
       "stack_profile", "start_up_control", "trust_centre_address", "link_key", "network_key",
       "use_insecure_join"});
  Add(102, 0, "ZigBee SAS join", 5, 0, R(1, 5),
      {"logical_name", "scan_attempts", "time_between_scans", "rejoin_interval", "rejoin_retry_interval"});
  Add(103, 0, "ZigBee SAS APS fragmentation", 3, 0, R(1, 3),
      {"logical_name", "aps_interframe_delay", "aps_max_window_size"});
  Add(104, 0, "ZigBee network control", 4, 11, S({1, 3}),
      {"logical_name", "enable_disable_joining", "join_timeout", "active_devices"});
  Add(105, 0, "ZigBee tunnel setup", 5, 0, R(1, 5),
      {"logical_name", "max_incoming_transfer_size", "max_outgoing_transfer_size", "protocol_address",
       "close_tunnel_timeout"});

  Add(111, 0, "Account", 19, 3, S({1, 9, 10, 11, 12, 15, 16, 17, 18, 19}),
      {"logical_name", "account_mode_and_status", "current_credit_in_use", "current_credit_status",
       "available_credit", "amount_to_clear", "clearance_threshold", "aggregated_debt",
       "credit_reference_list", "charge_reference_list", "credit_charge_configuration",
       "token_gateway_configuration", "account_activation_time", "account_closure_time", "currency",
       "low_credit_threshold", "next_credit_available_threshold", "max_provision", "max_provision_period"});
  Add(112, 0, "Credit", 11, 3, S({1, 3, 4, 5, 6, 7, 9, 10, 11}),
      {"logical_name", "current_credit_amount", "credit_type", "priority", "warning_threshold", "limit",
       "credit_configuration", "credit_status", "preset_credit_amount", "credit_available_threshold",
       "period"});
  Add(113, 0, "Charge", 13, 3, S({1, 3, 4, 6, 7, 8, 9, 13}),
      {"logical_name", "total_amount_paid", "charge_type", "priority", "unit_charge_active",
       "unit_charge_passive", "unit_charge_activation_time", "period", "charge_configuration",
       "last_collection_time", "last_collection_amount", "total_amount_remaining", "proportion"});
  Add(115, 0, "Token gateway", 6, 1, S({1}),
      {"logical_name", "token", "token_time", "token_description", "token_delivery_method", "token_status"});
}

}  // namespace brannick::catalog
