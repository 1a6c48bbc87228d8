tps_add_test(node_model_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/model_wallet_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/model_json_writer_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/model_request_bodies_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/model_timestamp_test.cpp
  LIBS tps_node_model)
