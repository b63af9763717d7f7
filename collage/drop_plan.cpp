#include "collage/drop_plan.h"

DropPlan drop_plan;

namespace {

// Installed on the drop decompressor's memory manager while it selects its
// modules: its whole-image coefficient arrays are requested from the source
// decompressor (held in client_data), so they live and are realized there.
jvirt_barray_ptr forward_array_request(j_common_ptr cinfo, int pool_id, boolean pre_zero, JDIMENSION blocksperrow,
                                       JDIMENSION numrows, JDIMENSION maxaccess)
{
  j_common_ptr source = static_cast<j_common_ptr>(cinfo->client_data);
  return (*source->mem->request_virt_barray)(source, pool_id, pre_zero, blocksperrow, numrows, maxaccess);
}

int consume_nothing(j_decompress_ptr)
{
  return JPEG_SUSPENDED;
}

// Keeps the first jpeg_read_coefficients on the drop decompressor from
// reading scan data: it returns suspended before any array is touched.
void start_pass_suspended(j_decompress_ptr cinfo)
{
  cinfo->inputctl->consume_input = consume_nothing;
}

// The region along one axis, in iMCUs. offset and size are pixels, extent is
// the output size on that axis, imcu the iMCU size.
void region_in_imcus(JDIMENSION offset, JDIMENSION size, JDIMENSION extent, JDIMENSION imcu, JDIMENSION* aligned_offset,
                     JDIMENSION* count)
{
  JDIMENSION gap = imcu - 1 - ((offset + imcu - 1) % imcu);
  *aligned_offset = offset + gap;
  if (size <= gap)
    *count = 0;
  else if (offset + size == extent)
    *count = (size - gap + imcu - 1) / imcu;  // the partial edge iMCU belongs to the region
  else
    *count = (size - gap) / imcu;
}

// A region larger than the source is refused for the drop.
void check_region_axis(j_decompress_ptr source, JDIMENSION offset, JDIMENSION size, JDIMENSION extent)
{
  if (size > extent || offset >= extent || size == 0 || offset > extent - size)
    ERREXIT(source, JERR_BAD_CROP_SPEC);
}

// Sampling ratios must agree: a drop sampled 2x2/1x1/1x1 fits a source
// sampled 2x2/1x1/1x1, and so does one with every factor doubled.
void check_sampling(j_decompress_ptr source, j_decompress_ptr drop, int component_count)
{
  for (int ci = 0; ci < component_count && ci < drop->num_components; ++ci) {
    const jpeg_component_info& s = source->comp_info[ci];
    const jpeg_component_info& d = drop->comp_info[ci];
    if (d.h_samp_factor * source->max_h_samp_factor != s.h_samp_factor * drop->max_h_samp_factor)
      ERREXIT6(source, JERR_BAD_DROP_SAMPLING, ci, d.h_samp_factor, drop->max_h_samp_factor, s.h_samp_factor,
               source->max_h_samp_factor, 'h');
    if (d.v_samp_factor * source->max_v_samp_factor != s.v_samp_factor * drop->max_v_samp_factor)
      ERREXIT6(source, JERR_BAD_DROP_SAMPLING, ci, d.v_samp_factor, drop->max_v_samp_factor, s.v_samp_factor,
               source->max_v_samp_factor, 'v');
  }
}

// Lets the drop decompressor select its modules with its arrays requested
// from the source's memory manager, without reading any scan data, then
// starts its first input pass for real.
void request_drop_arrays(j_decompress_ptr source, j_decompress_ptr drop)
{
  void* saved_client_data = drop->client_data;
  drop->client_data = source;
  auto saved_request = drop->mem->request_virt_barray;
  drop->mem->request_virt_barray = forward_array_request;
  auto saved_start_pass = drop->inputctl->start_input_pass;
  drop->inputctl->start_input_pass = start_pass_suspended;

  (void)jpeg_read_coefficients(drop);

  drop->client_data = saved_client_data;
  drop->mem->request_virt_barray = saved_request;
  drop->inputctl->start_input_pass = saved_start_pass;
  (*drop->inputctl->start_input_pass)(drop);
}

}  // namespace

boolean plan_drop_region(j_decompress_ptr source, DropPlan* plan)
{
  plan->component_count = source->num_components;

  jpeg_core_output_dimensions(source);
  plan->out_width = source->output_width;
  plan->out_height = source->output_height;

  // A single-component image has one-block iMCUs whatever factors it declares.
  if (plan->component_count == 1) {
    plan->imcu_width = min_DCT_h_scaled_size(source);
    plan->imcu_height = min_DCT_v_scaled_size(source);
  } else {
    plan->imcu_width = source->max_h_samp_factor * min_DCT_h_scaled_size(source);
    plan->imcu_height = source->max_v_samp_factor * min_DCT_v_scaled_size(source);
  }

  check_region_axis(source, plan->region_x, plan->region_width, plan->out_width);
  check_region_axis(source, plan->region_y, plan->region_height, plan->out_height);

  JDIMENSION aligned_x = 0;
  JDIMENSION aligned_y = 0;
  region_in_imcus(plan->region_x, plan->region_width, plan->out_width, static_cast<JDIMENSION>(plan->imcu_width),
                  &aligned_x, &plan->drop_cols);
  region_in_imcus(plan->region_y, plan->region_height, plan->out_height, static_cast<JDIMENSION>(plan->imcu_height),
                  &aligned_y, &plan->drop_rows);

  if (plan->drop_cols != 0 && plan->drop_rows != 0)
    check_sampling(source, plan->drop_decoder, plan->component_count);

  plan->offset_x_imcus = aligned_x / static_cast<JDIMENSION>(plan->imcu_width);
  plan->offset_y_imcus = aligned_y / static_cast<JDIMENSION>(plan->imcu_height);

  request_drop_arrays(source, plan->drop_decoder);

  plan->workspace_arrays = nullptr;
  return TRUE;
}
